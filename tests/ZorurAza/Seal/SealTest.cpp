/*
 * Pins down the sealed format of Seal: a version byte, in version 2 a 16-byte key id, then a
 * 12-byte nonce, the ciphertext and a 16-byte tag, with the scope's text as associated data. Exact
 * bytes are checked by sealing through SealForTesting with a fixed nonce and calling the cipher
 * directly with that text spelled out; where the nonce is random, sizes and round trips are
 * checked instead. Failed openings are expected as Seal::Unreadable, while a key or nonce of a bad
 * size surfaces from sealing as Platform::AesGcmError. The constants at the top are shared and
 * read-only, so the tests run in any order.
 */
#include "ZorurAza/Seal/Seal.h"
#include "tests/ZorurAza/Seal/SealForTesting.h"

#include "Platform/Crypto/AesGcm.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"

#include <gtest/gtest.h>

using namespace ZorurAza;
using Platform::Bytes;
using Platform::BytesView;
using Scope = Seal::Scope;

namespace {

const Bytes key(32, 0x42);
// Same length as key, so opening with it fails on authentication and not on size.
const Bytes otherKey(32, 0x43);
// 32 lower-case hex digits, which a version-2 header stores as 16 raw bytes.
const std::string keyID = "00112233445566778899aabbccddeeff";
const std::string otherKeyID = "ffeeddccbbaa99887766554433221100";
const Bytes nonce = Platform::hexDecode("000102030405060708090a0b").value();

// Copies the pieces into one buffer. The views may point at temporaries such as Bytes{0x01}, which
// live until the end of the calling expression, so the result has to own its bytes.
Bytes concat(std::initializer_list<BytesView> pieces) {
    Bytes out;
    for (auto piece : pieces)
        out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

}  // namespace

TEST(Seal, AssociatedDataOfEveryScope) {
    // The expected texts are written out and not built from the scope, because the cipher
    // authenticates them: a changed name or separator would leave values sealed before the change
    // unopenable.
    const struct {
        Scope scope;
        const char* v1;
    } cases[] = {
        {Scope::Note{"o", "n"}, "tavoseal:v1:note:o:n"},
        {Scope::Capture{"o", "n", "c#1"}, "tavoseal:v1:capture:o:n:c#1"},
        {Scope::Extraction{"o", "n", "i"}, "tavoseal:v1:extraction:o:n:i"},
        {Scope::Classification{"o", "n", "i"}, "tavoseal:v1:classification:o:n:i"},
        {Scope::Placement{"o", "n", "i"}, "tavoseal:v1:placement:o:n:i"},
        {Scope::Attachment{"o", "n", "i"}, "tavoseal:v1:attachment:o:n:i"},
        {Scope::CaptureAudio{"o", "n", "i"}, "tavoseal:v1:capture_audio:o:n:i"},
        {Scope::CaptureTransit{"o", "n", "i"}, "tavoseal:v1:capture_transit:o:n:i"},
        {Scope::Keypair{"k"}, "tavoseal:v1:keypair:k"},
        // Parts are used as given: no trimming, case folding or escaping.
        {Scope::Note{" O:x", ""}, "tavoseal:v1:note: O:x:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v1);
        EXPECT_EQ(Platform::toString(c.scope.associatedData(std::nullopt)), c.v1);
    }
    // With a key id the version becomes v2 and the id stands between it and the scope's name, so
    // authentication covers the id too.
    EXPECT_EQ(Platform::toString(Scope(Scope::Capture{"o", "n", "c"}).associatedData(keyID)),
              "tavoseal:v2:" + keyID + ":capture:o:n:c");
    EXPECT_EQ(Scope(Scope::Note{"o", "n"}), Scope(Scope::Note{"o", "n"}));
    // Equal fields are not enough: the kind of scope counts in the comparison.
    EXPECT_NE(Scope(Scope::Capture{"o", "n", "i"}), Scope(Scope::Extraction{"o", "n", "i"}));
}

TEST(Seal, ByteLayoutsOfBothVersions) {
    const Bytes payload = Platform::toBytes("{\"a\":1}");
    const Scope note = Scope::Note{"org", "note"};
    const Scope capture = Scope::Capture{"org", "note", "cap"};

    // The expected value comes from the cipher with hand-written associated data, so a mistake in
    // associatedData cannot cancel out on both sides.
    const auto v1 = Platform::AesGcm::seal(key, nonce, payload, Platform::asBytes("tavoseal:v1:note:org:note"));
    EXPECT_EQ(SealForTesting::sealBytes(key, note, payload, std::nullopt, nonce),
              concat({Bytes{0x01}, nonce, v1.ciphertext, v1.tag}));

    // The key id is used twice: as hex text in the associated data and as 16 raw bytes in the
    // header.
    const auto v2 = Platform::AesGcm::seal(key, nonce, payload,
                                           Platform::asBytes("tavoseal:v2:" + keyID + ":capture:org:note:cap"));
    EXPECT_EQ(SealForTesting::sealBytes(key, capture, payload, keyID, nonce),
              concat({Bytes{0x02}, Platform::hexDecode(keyID).value(), nonce, v2.ciphertext, v2.tag}));
}

TEST(Seal, SizesAndRoundTrips) {
    const Scope scope = Scope::Note{"o", "n"};
    // Sealing adds 1 + 12 + 16 = 29 bytes in version 1 and 16 more in version 2. Lengths 0 to 3
    // give 29 to 32 sealed bytes, which covers each remainder by 3 and so each form of base64
    // padding. An empty payload is valid and still carries a nonce and tag.
    for (std::size_t n : {0u, 1u, 2u, 3u, 100u}) {
        SCOPED_TRACE(n);
        const Bytes payload(n, 0x7a);
        const auto v1 = Seal::sealBytes(key, scope, payload);
        const auto v2 = Seal::sealBytes(key, scope, payload, keyID);
        EXPECT_EQ(v1.size(), n + 29);
        EXPECT_EQ(v2.size(), n + 45);
        EXPECT_EQ(Seal::openBytes(key, scope, v1), payload);
        // The opener is given no key id; it tells the version and the id from the value itself.
        EXPECT_EQ(Seal::openBytes(key, scope, v2), payload);

        const auto text = Seal::seal(key, scope, payload);
        // Base64 rounds up to groups of three bytes: n = 1 gives 30 bytes, 10 groups and 40
        // characters, while n = 2 gives 31 bytes, 11 groups and 44.
        EXPECT_EQ(text.size(), 4 * ((n + 29 + 2) / 3));
        EXPECT_EQ(Seal::open(key, scope, text), payload);
        EXPECT_EQ(Seal::open(key, scope, Seal::sealShared(key, keyID, scope, payload)), payload);
    }
}

TEST(Seal, EverySealDrawsAFreshNonce) {
    const Scope scope = Scope::Note{"o", "n"};
    const Bytes payload = Platform::toBytes("same");
    const auto a = Seal::seal(key, scope, payload);
    const auto b = Seal::seal(key, scope, payload);
    EXPECT_NE(a, b);
    // Cuts out bytes 1 to 12, the nonce of a version-1 value, so that the nonces are compared
    // apart from the ciphertext that depends on them.
    const auto nonceOf = [](const std::string& text) {
        const auto bytes = Platform::base64Decode(text).value();
        return Bytes(bytes.begin() + 1, bytes.begin() + 13);
    };
    EXPECT_NE(nonceOf(a), nonceOf(b));
    EXPECT_EQ(Seal::open(key, scope, a), payload);
    EXPECT_EQ(Seal::open(key, scope, b), payload);
    // In version 2 the first 17 bytes are equal on both sides, so the difference has to start at
    // the nonce.
    EXPECT_NE(Seal::sealBytes(key, scope, payload, keyID), Seal::sealBytes(key, scope, payload, keyID));
}

TEST(Seal, VersionFollowsTheKeyID) {
    const Scope scope = Scope::Note{"o", "n"};
    const Bytes payload = Platform::toBytes("x");
    const auto v1 = Seal::seal(key, std::nullopt, scope, payload);
    EXPECT_EQ(Platform::base64Decode(v1)->front(), 0x01);
    EXPECT_EQ(Seal::sealedKeyID(v1), std::nullopt);
    const auto v2 = Seal::seal(key, keyID, scope, payload);
    EXPECT_EQ(Platform::base64Decode(v2)->front(), 0x02);
    EXPECT_EQ(Seal::sealedKeyID(v2), keyID);
    EXPECT_EQ(Seal::sealedBytesKeyID(Seal::sealBytes(key, scope, payload, keyID)), keyID);
    // An empty id is still an id, unlike std::nullopt, so it is refused as malformed and does not
    // fall back to version 1.
    EXPECT_THROW(Seal::seal(key, std::string_view(""), scope, payload), Seal::Unreadable);
}

TEST(Seal, KeyIDRules) {
    // Several refused texts are exactly 32 bytes long, so a check of the length alone would let
    // them through. The hyphenated form has 36 characters and must be normalised by the caller
    // first.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"00112233445566778899aabbccddeeff", true},
        {"0123456789abcdef0123456789abcdef", true},
        {"00112233445566778899AABBCCDDEEFF", false},  // upper case
        {"00112233445566778899aabbccddeef", false},   // 31 digits
        {"00112233445566778899aabbccddeeff0", false},
        {"00112233-4556-6778-899a-abbccddeeff", false},
        {"0011223344556677-8899aabbccddeef", false},
        {"0011223344556677889g9aabbccddeef", false},
        {"00112233445566778899aabbccddee\xd9\xa0", false},  // another script's digit
        {"", false},
    };
    const Scope scope = Scope::Note{"o", "n"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto bytes = Seal::keyIDBytes(c.text);
        EXPECT_EQ(bytes.has_value(), c.valid);
        if (c.valid) {
            // The bytes turn back into the same text, so a valid id has one spelling and can be
            // compared as a string.
            EXPECT_EQ(Seal::hexString(*bytes), c.text);
            EXPECT_NO_THROW(Seal::sealShared(key, c.text, scope, {}));
        } else {
            EXPECT_THROW(Seal::sealShared(key, c.text, scope, {}), Seal::Unreadable);
            EXPECT_THROW(Seal::sealBytes(key, scope, {}, std::string_view(c.text)), Seal::Unreadable);
        }
    }
}

TEST(Seal, CipherRefusalsPassOnWhenSealing) {
    const Scope scope = Scope::Note{"o", "n"};
    // Sealing passes on the cipher's own error for a wrong key size; opening with such a key gives
    // Unreadable instead.
    EXPECT_THROW(Seal::seal(Bytes(7), scope, {}), Platform::AesGcmError);
    EXPECT_THROW(SealForTesting::sealBytes(key, scope, {}, std::nullopt, Bytes(11)), Platform::AesGcmError);
    // The cipher refuses a bad nonce before the key id is looked at.
    EXPECT_THROW(SealForTesting::sealBytes(key, scope, {}, std::string_view("bad"), Bytes(16)), Platform::AesGcmError);
    // Every key size AES takes is accepted.
    for (std::size_t size : {16u, 24u, 32u}) {
        // The length selects AES-128, AES-192 or AES-256. The sealed value does not record it.
        const Bytes k(size, 1);
        EXPECT_EQ(Seal::open(k, scope, Seal::seal(k, scope, Platform::asBytes("p"))), Platform::toBytes("p"));
    }
}

TEST(Seal, WhiteSpaceInTheTextIsIgnored) {
    const Scope scope = Scope::Note{"o", "n"};
    const Bytes payload = Platform::toBytes("hello");
    const auto text = Seal::seal(key, scope, payload);
    // Five payload bytes seal to 34 bytes and 48 characters, so the cuts fall inside the text.
    // Those at 5 and 10 split a group of four base64 characters, so the white space has to go
    // before decoding.
    const std::string wrapped[] = {
        text.substr(0, 10) + "\n" + text.substr(10, 10) + "\r\n" + text.substr(20),
        "  " + text.substr(0, 5) + " \t" + text.substr(5) + "\n",
        text.substr(0, 4) + "\xc2\xa0" + text.substr(4) + "\xe2\x80\xa8",  // no-break space, line separator
        "\xe3\x80\x80" + text + "\xc2\x85\v\f",
    };
    for (const auto& t : wrapped)
        EXPECT_EQ(Seal::open(key, scope, t), payload) << t;
    std::string starred = text;
    // Keeps the length but puts in a character that is neither base64 nor white space, which must
    // fail and not be skipped.
    starred[5] = '*';
    EXPECT_THROW(Seal::open(key, scope, starred), Seal::Unreadable);
}

TEST(Seal, StripWhitespaceRemovesExactlyTheSet) {
    EXPECT_EQ(Seal::stripWhitespace(" a\tb\nc\vd\fe\rf"), "abcdef");
    // The literals are split because a hex escape takes in every hex digit that follows, here the
    // next letter. The sequences are U+0085, U+00A0, U+1680 and both ends of the range U+2000 to
    // U+200A.
    EXPECT_EQ(Seal::stripWhitespace("a\xc2\x85"
                                    "b\xc2\xa0"
                                    "c\xe1\x9a\x80"
                                    "d\xe2\x80\x80"
                                    "e\xe2\x80\x8a"
                                    "f"),
              "abcdef");
    // U+2028, U+2029, U+202F, U+205F and U+3000.
    EXPECT_EQ(Seal::stripWhitespace("a\xe2\x80\xa8"
                                    "b\xe2\x80\xa9"
                                    "c\xe2\x80\xaf"
                                    "d\xe2\x81\x9f"
                                    "e\xe3\x80\x80"),
              "abcde");
    // Zero-width space (a format character), U+200B, and other letters stay.
    EXPECT_EQ(Seal::stripWhitespace("a\xe2\x80\x8b"
                                    "b\xc3\xa9"),
              "a\xe2\x80\x8b"
              "b\xc3\xa9");
    EXPECT_EQ(Seal::stripWhitespace("\xe2\x80"), "\xe2\x80");  // a cut sequence is kept
}

TEST(Seal, HexStringAndBase64Helpers) {
    // Each byte gives two digits, so leading zeros are kept.
    EXPECT_EQ(Seal::hexString(Bytes{0x00, 0xab, 0x0f}), "00ab0f");
    EXPECT_EQ(Seal::hexString({}), "");
    // AAEC holds 0, 1, 2 and Aw== holds 3; the white space between and around them is dropped
    // first.
    EXPECT_EQ(Seal::base64(" AAEC\nAw== "), (Bytes{0, 1, 2, 3}));
    // Seven characters: a missing padding sign is refused, not filled in.
    EXPECT_EQ(Seal::base64("AAECAw="), std::nullopt);
    // The hyphen belongs to the URL-safe alphabet, which is not accepted.
    EXPECT_EQ(Seal::base64("AA-C"), std::nullopt);
}

TEST(Seal, ShortVersion2ValueNamesAKeyButDoesNotOpen) {
    // Twenty bytes are the 17-byte header and 3 more, too few for a nonce and tag. Reading the id
    // needs just the header, so a returned id says nothing about whether the value opens.
    Bytes twenty(20, 0x11);
    twenty[0] = 0x02;
    const auto text = Platform::base64Encode(twenty);
    EXPECT_EQ(Seal::sealedKeyID(text), std::string(32, '1'));
    EXPECT_EQ(Seal::sealedBytesKeyID(twenty), std::string(32, '1'));
    EXPECT_THROW(Seal::open(key, Scope::Note{"o", "n"}, text), Seal::Unreadable);
    EXPECT_THROW(Seal::openBytes(key, Scope::Note{"o", "n"}, twenty), Seal::Unreadable);
    // Sixteen bytes are one short of the version byte and id together; 17 are just enough.
    EXPECT_EQ(Seal::sealedBytesKeyID(BytesView(twenty).first(16)), std::nullopt);
    EXPECT_EQ(Seal::sealedBytesKeyID(BytesView(twenty).first(17)), std::string(32, '1'));
    EXPECT_EQ(Seal::sealedKeyID("not base64!"), std::nullopt);
}

// Every way of opening a value wrongly is the same error, never a crash or
// a piece of the payload.
TEST(Seal, EveryWrongOpeningIsUnreadable) {
    const Scope scope = Scope::Capture{"org", "note", "cap"};
    const Bytes payload = Platform::toBytes("{\"raw\":\"secret words\"}");
    const Bytes v1 = Seal::sealBytes(key, scope, payload);
    const Bytes v2 = Seal::sealBytes(key, scope, payload, keyID);
    // Both helpers take the bytes by value, so each case alters its own copy and v1 and v2 stay
    // whole for the last checks.
    const auto changed = [](Bytes bytes, std::size_t at, std::uint8_t to) {
        bytes[at] = to;
        return bytes;
    };
    const auto flipped = [](Bytes bytes, std::size_t at) {
        bytes[at] ^= 0x80;
        return bytes;
    };
    // Puts another well-formed id into the header. It parses, but the associated data then names
    // that id and the tag no longer matches.
    Bytes v2OtherID = v2;
    const auto other = Platform::hexDecode(otherKeyID).value();
    std::copy(other.begin(), other.end(), v2OtherID.begin() + 1);
    // The version-1 value relabelled as version 2 (and the reverse), with a
    // header that still parses.
    Bytes v1AsV2 = concat({Bytes{0x02}, Platform::hexDecode(keyID).value(), BytesView(v1).subspan(1)});
    // Without the 17 header bytes, the nonce, ciphertext and tag stand where version 1 expects
    // them, so the failure comes from the associated data alone.
    Bytes v2AsV1 = concat({Bytes{0x01}, BytesView(v2).subspan(17)});

    // In version 1 the nonce starts at byte 1 and the ciphertext at 13; in version 2 the id starts
    // at 1 and the nonce at 17. The tag is the last 16 bytes, so size() - 16 is its first byte and
    // size() - 1 its last.
    const struct {
        const char* name;
        Bytes key;
        Scope scope;
        Bytes sealed;
    } cases[] = {
        {"v1 another key", otherKey, scope, v1},
        {"v2 another key", otherKey, scope, v2},
        {"v1 a key of another size", Bytes(16, 0x42), scope, v1},
        {"v1 a key the cipher refuses", Bytes(5, 0x42), scope, v1},
        {"v1 another note", key, Scope::Capture{"org", "other", "cap"}, v1},
        {"v1 another org", key, Scope::Capture{"ORG", "note", "cap"}, v1},
        {"v1 another item", key, Scope::Capture{"org", "note", "cap#2"}, v1},
        {"v1 another case, same fields", key, Scope::Extraction{"org", "note", "cap"}, v1},
        {"v1 note scope", key, Scope::Note{"org", "note"}, v1},
        {"v2 another scope", key, Scope::CaptureAudio{"org", "note", "cap"}, v2},
        {"empty", key, scope, {}},
        {"v1 tag altered", key, scope, flipped(v1, v1.size() - 1)},
        {"v2 tag altered", key, scope, flipped(v2, v2.size() - 16)},
        {"v1 ciphertext altered", key, scope, flipped(v1, 13)},
        {"v1 nonce altered", key, scope, flipped(v1, 1)},
        {"v2 nonce altered", key, scope, flipped(v2, 17)},
        {"version 0", key, scope, changed(v1, 0, 0x00)},
        {"version 3", key, scope, changed(v1, 0, 0x03)},
        {"version 0xff", key, scope, changed(v2, 0, 0xff)},
        {"v2 another valid key id", key, scope, v2OtherID},
        {"v2 key id byte altered", key, scope, flipped(v2, 1)},
        {"v1 relabelled v2", key, scope, v1AsV2},
        {"v2 relabelled v1", key, scope, v2AsV1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Seal::openBytes(c.key, c.scope, c.sealed), Seal::Unreadable);
        EXPECT_THROW(Seal::open(c.key, c.scope, Platform::base64Encode(c.sealed)), Seal::Unreadable);
    }
    // Every truncation of either version.
    for (const auto* sealed : {&v1, &v2}) {
        // Stops one short of the full size, which would open. Below 29 or 45 bytes there is no
        // room for header, nonce and tag, so an unchecked size subtraction would wrap around.
        for (std::size_t length = 0; length < sealed->size(); ++length) {
            SCOPED_TRACE(length);
            EXPECT_THROW(Seal::openBytes(key, scope, BytesView(*sealed).first(length)), Seal::Unreadable);
        }
    }
    // Texts that are no base64 at all.
    for (const char* text : {"", "====", "AAAA*AAA", "\xff\xfe", "AAECAw="}) {
        EXPECT_THROW(Seal::open(key, scope, text), Seal::Unreadable);
    }
    // And the right ones still open.
    EXPECT_EQ(Seal::openBytes(key, scope, v1), payload);
    // Without these two checks, an opener that refused everything would pass the whole test.
    EXPECT_EQ(Seal::openBytes(key, scope, v2), payload);
}
