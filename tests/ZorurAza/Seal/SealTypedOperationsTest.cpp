/*
 * Checks the typed sealers and openers built on Seal: which JSON or raw bytes each one seals,
 * under which scope and version, and how loosely the openers read them back. Sealers are checked
 * by opening their output with the generic Seal::open and comparing the text, and openers by
 * feeding them hand-written payloads sealed with the generic Seal::seal, so an error made alike in
 * both halves of a pair still shows. Transit values go through a TransitKey, which brings its own
 * key bytes and key id; the other tests share the constants below.
 */
#include "Platform/Crypto/AesGcm.h"
#include "Platform/Text/Base64.h"
#include "ZorurAza/Seal/Seal.h"
#include "tests/ZorurAza/Seal/SealForTesting.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace ZorurAza;
using Platform::Bytes;
using Scope = Seal::Scope;

namespace {

const Bytes key(32, 0x21);
const std::string keyID = "0123456789abcdef0123456789abcdef";

// Goes round the typed openers to show the payload as sealed. It throws Unreadable when the scope
// is not the one the sealer used, so a matching result confirms the scope as well.
std::string payloadOf(const std::string& sealed, const Scope& scope) {
    return Platform::toString(Seal::open(key, scope, sealed));
}

// Seals an arbitrary payload where an opener expects its JSON shape.
std::string sealRaw(const Scope& scope, std::string_view payload) {
    // No key id is passed, so the value is version 1.
    return Seal::seal(key, scope, Platform::asBytes(payload));
}

// The default fill gives equal key bytes to every id, so a test can vary the id alone. The tests
// pass "n" as the note although the key holds "note-1": the scope is made from the arguments.
TransitKey transit(std::string id, std::uint8_t fill = 0x55) {
    return TransitKey{"note-1", std::move(id), Bytes(32, fill)};
}

}  // namespace

// Each sealer's exact payload, member order and scope.
TEST(SealTyped, PayloadsAndScopes) {
    // Payloads are compared as text, not as parsed JSON, so member order, spacing and explicit
    // nulls count: a missing body is written as null, and the span {3, nullopt} as [3,null].
    const struct {
        const char* name;
        std::string sealed;
        Scope scope;
        const char* payload;
    } cases[] = {
        {"note", Seal::sealNote(key, std::nullopt, "o", "n", {"a", std::nullopt}), Scope::Note{"o", "n"},
         R"({"title":"a","body":null})"},
        {"capture", Seal::sealCapture(key, keyID, "o", "n", "c", std::nullopt, "clean \"it\""),
         Scope::Capture{"o", "n", "c"}, R"({"raw":null,"cleaned":"clean \"it\""})"},
        {"extraction", Seal::sealExtraction(key, "o", "n", "x", "v", {3, std::nullopt}),
         Scope::Extraction{"o", "n", "x"}, R"({"value":"v","span":[3,null]})"},
        {"derived extraction",
         Seal::sealDerivedExtraction(key, keyID, "o", "n", "x", "v", -1, 9, "2024-01-01", std::nullopt),
         Scope::Extraction{"o", "n", "x"}, R"({"value":"v","span":[-1,9],"starts_at":"2024-01-01","ends_at":null})"},
        {"classification", Seal::sealClassification(key, keyID, "o", "n", "k", "task"),
         Scope::Classification{"o", "n", "k"}, R"({"kind":"task"})"},
        {"placement", Seal::sealPlacementReason(key, std::nullopt, "o", "n", "p", "line\nbreak"),
         Scope::Placement{"o", "n", "p"}, R"({"reason":"line\nbreak"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(payloadOf(c.sealed, c.scope), c.payload);
    }
}

// The openers take no key id, so one call reads both versions. A malformed id is refused when
// sealing and does not turn into version 1.
TEST(SealTyped, VersionFollowsTheKeyIDAndExtractionIsAlwaysVersion1) {
    const NoteContent content{"t", "b"};
    const auto plain = Seal::sealNote(key, std::nullopt, "o", "n", content);
    const auto shared = Seal::sealNote(key, keyID, "o", "n", content);
    EXPECT_EQ(Seal::sealedKeyID(plain), std::nullopt);
    EXPECT_EQ(Seal::sealedKeyID(shared), keyID);
    EXPECT_EQ(Seal::openNote(key, "o", "n", plain), content);
    EXPECT_EQ(Seal::openNote(key, "o", "n", shared), content);
    EXPECT_THROW(Seal::sealNote(key, std::string_view("ABC"), "o", "n", content), Seal::Unreadable);
    // sealExtraction has no key id parameter; the first byte shows the version.
    EXPECT_EQ(Platform::base64Decode(Seal::sealExtraction(key, "o", "n", "x", "v", {}))->front(), 0x01);
}

TEST(SealTyped, OpenersReadMembersLeniently) {
    const Scope note = Scope::Note{"o", "n"};
    // A title of the wrong type reads as absent and an unknown member is ignored, so neither one
    // costs the reader the valid body.
    EXPECT_EQ(Seal::openNote(key, "o", "n", sealRaw(note, R"({"title":5,"body":"b","extra":[]})")),
              (NoteContent{std::nullopt, "b"}));
    EXPECT_EQ(Seal::openNote(key, "o", "n", sealRaw(note, "{}")), (NoteContent{}));
    EXPECT_EQ(Seal::openCapture(key, "o", "n", "c", sealRaw(Scope::Capture{"o", "n", "c"}, R"({"raw":"r"})")),
              (Seal::CaptureText{"r", std::nullopt}));
    // The top level must be an object.
    for (const char* payload : {"[1]", "\"text\"", "7", "null", "", "{", "not json"}) {
        SCOPED_TRACE(payload);
        EXPECT_THROW(Seal::openNote(key, "o", "n", sealRaw(note, payload)), Seal::Unreadable);
    }
    // And the scope must be the opener's.
    const auto captured = Seal::sealCapture(key, std::nullopt, "o", "n", "c", "r", std::nullopt);
    // Another item id under the same kind of scope.
    EXPECT_THROW(Seal::openCapture(key, "o", "n", "other", captured), Seal::Unreadable);
    // The same three fields under another kind of scope.
    EXPECT_THROW(Seal::openExtraction(key, "o", "n", "c", captured), Seal::Unreadable);
}

TEST(SealTyped, ExtractionSpanReading) {
    const Scope scope = Scope::Extraction{"o", "n", "x"};
    // The first two elements are read, each on its own, so a bad one does not spoil the other.
    // Fractions are cut towards zero (3.9 gives 3, -2.7 gives -2), true and false count as 1 and
    // 0, and numbers outside the int64 range, such as 1e300 or 2^64 - 1, read as absent.
    const struct {
        const char* payload;
        Seal::Span span;
    } cases[] = {
        {R"({"value":"v","span":[3.9,"x",7]})", {3, std::nullopt}},
        {R"({"value":"v"})", {std::nullopt, std::nullopt}},
        {R"({"span":"3"})", {std::nullopt, std::nullopt}},
        {R"({"span":[]})", {std::nullopt, std::nullopt}},
        {R"({"span":[5]})", {5, std::nullopt}},
        {R"({"span":[true,false]})", {1, 0}},
        {R"({"span":[-2.7,null]})", {-2, std::nullopt}},
        {R"({"span":[-9223372036854775808,9223372036854775807]})", {INT64_MIN, INT64_MAX}},
        {R"({"span":[1e300,18446744073709551615]})", {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // Just the span is compared, since some payloads have no value member.
        EXPECT_EQ(Seal::openExtraction(key, "o", "n", "x", sealRaw(scope, c.payload)).span, c.span);
    }
    // A derived extraction opens with the ordinary opener, which leaves out the two dates.
    const auto sealed = Seal::sealDerivedExtraction(key, std::nullopt, "o", "n", "x", "when", 4, 8, std::nullopt, "e");
    EXPECT_EQ(Seal::openExtraction(key, "o", "n", "x", sealed), (Seal::Extraction{"when", {4, 8}}));
}

TEST(SealTyped, CaptureAudioIsBytes) {
    const Bytes audio(1000, 0x10);
    const auto plain = Seal::sealCaptureAudio(key, std::nullopt, "o", "n", "c", audio);
    const auto shared = Seal::sealCaptureAudio(key, keyID, "o", "n", "c", audio);
    // 1000 + 29 bytes, and 1000 + 45 with a key id: the audio is sealed as it is, with no JSON or
    // base64 around it.
    EXPECT_EQ(plain.size(), 1029u);
    EXPECT_EQ(shared.size(), 1045u);
    EXPECT_EQ(Seal::openCaptureAudio(key, "o", "n", "c", plain), audio);
    EXPECT_EQ(Seal::openCaptureAudio(key, "o", "n", "c", shared), audio);
    EXPECT_THROW(Seal::openCaptureAudio(key, "o", "n", "c#2", plain), Seal::Unreadable);
    EXPECT_THROW(Seal::sealCaptureAudio(key, std::string_view("nope"), "o", "n", "c", audio), Seal::Unreadable);
}

TEST(SealTyped, TransitUsesTheNormalisedKeyID) {
    // Normalising lower-cases the id and drops its hyphens, leaving the 32 digits a header can
    // store.
    const auto upper = transit("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    const std::string normal = "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d";
    const Bytes payload = Platform::toBytes("audio part");
    const auto sealed = Seal::sealTransit(upper, "o", "n", "c", payload);
    EXPECT_EQ(sealed.front(), 0x02);
    EXPECT_EQ(Seal::sealedBytesKeyID(sealed), normal);

    // Any spelling that normalises to the id in the header opens the value.
    for (const auto& sameKey : {upper, transit(normal), transit("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d")}) {
        SCOPED_TRACE(sameKey.keyID);
        EXPECT_EQ(Seal::openTransit(sameKey, "o", "n", "c", sealed), payload);
    }
    // The same key bytes under another id, another scope, or a version-1 value.
    EXPECT_THROW(Seal::openTransit(transit("ffffffff-4e5f-6a7b-8c9d-0e1f2a3b4c5d"), "o", "n", "c", sealed),
                 Seal::Unreadable);
    EXPECT_THROW(Seal::openTransit(upper, "o", "n", "c2", sealed), Seal::Unreadable);
    // Key and scope are right here, but a version-1 value carries no key id to match against the
    // transit key, so openTransit refuses it.
    const auto version1 = Seal::sealBytes(upper.key, Scope::CaptureTransit{"o", "n", "c"}, payload);
    EXPECT_THROW(Seal::openTransit(upper, "o", "n", "c", version1), Seal::Unreadable);
    // The 17 bytes are the header alone: the key id matches, but no nonce or tag follows.
    EXPECT_THROW(Seal::openTransit(upper, "o", "n", "c", Bytes(sealed.begin(), sealed.begin() + 17)), Seal::Unreadable);

    // An id that is no key id once normalised.
    EXPECT_THROW(Seal::sealTransit(transit("not-a-uuid"), "o", "n", "c", payload), Seal::Unreadable);
    // Eight digits are valid hex but too short for a key id.
    EXPECT_THROW(Seal::sealTransitTranscript(transit("0a1b2c3d"), "o", "n", "c", "words"), Seal::Unreadable);
}

TEST(SealTyped, TransitTranscriptOpensAsAPlainSealedValue) {
    // Hides the file's key: from here on, key is the transit key and key.key its bytes.
    const auto key = transit("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    const auto sealed = Seal::sealTransitTranscript(key, "o", "n", "c", "spoken words");
    // The transcript has the same JSON shape as a capture, with cleaned left null, but is sealed
    // under the transit scope.
    EXPECT_EQ(Platform::toString(Seal::open(key.key, Scope::CaptureTransit{"o", "n", "c"}, sealed)),
              R"({"raw":"spoken words","cleaned":null})");
    EXPECT_EQ(Seal::sealedKeyID(sealed), key.hex());
}

TEST(SealTyped, FixedTransitNonceIsForTestsOnly) {
    const auto key = transit("0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d");
    const Bytes nonce(12, 7);
    // With key, scope, payload and nonce all fixed, sealing is deterministic, so two calls agree
    // byte for byte.
    const auto a = SealForTesting::sealTransit(key, "o", "n", "c", Platform::asBytes("x"), nonce);
    EXPECT_EQ(a, SealForTesting::sealTransit(key, "o", "n", "c", Platform::asBytes("x"), nonce));
    // The nonce follows the 17 header bytes and fills positions 17 to 28.
    EXPECT_EQ(Bytes(a.begin() + 17, a.begin() + 29), nonce);
    EXPECT_EQ(Seal::openTransit(key, "o", "n", "c", a), Platform::toBytes("x"));
    EXPECT_THROW(SealForTesting::sealTransit(key, "o", "n", "c", {}, Bytes(11)), Platform::AesGcmError);
    // The production form never repeats a nonce.
    EXPECT_NE(Seal::sealTransit(key, "o", "n", "c", Platform::asBytes("x")),
              Seal::sealTransit(key, "o", "n", "c", Platform::asBytes("x")));
}
