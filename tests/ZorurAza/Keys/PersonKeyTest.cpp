/*
 * Checks that a 32-byte key can be wrapped under a recovery phrase into a record and opened again
 * from that record. Wrapping runs the phrase through PBKDF2 with a random salt to get a wrapping
 * key, then applies AES key wrap; opening repeats the derivation with the salt and round count
 * stored in the record. The tests change one part at a time, the phrase, a record member or the
 * JSON text, and pin which failure comes back. The last test swaps records with the openssl
 * command line in both directions, so a change to the format shows up even if wrap and unwrap
 * still agree with each other.
 */
#include "ZorurAza/Keys/PersonKey.h"

#include "Platform/Crypto/AesKeyWrap.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "tests/Support/OpensslTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace ZorurAza;
using Failure = PersonKey::Failure;

namespace {

// Few rounds keep most tests fast; the set-up count is used where it matters.
constexpr std::int64_t fewRounds = 1000;
// At 21 characters this passes the minimum of 12, so tests that use it reach the derivation
// instead of stopping at the phrase check.
const std::string phrase = "correct horse battery";

// Runs the call and hands back the PersonKey::Failure it throws, so that a test can compare it by
// value. If nothing is thrown, ADD_FAILURE has already failed the test, and the malformed()
// returned is just a filler, even where the caller expects malformed(). An exception of another
// type is not caught here and ends the test.
Failure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no PersonKey::Failure thrown";
    return Failure::malformed();
}

}  // namespace

TEST(PersonKey, WrapsAndUnwrapsWithAFreshSaltEachTime) {
    const auto key = PersonKey::generate();
    ASSERT_EQ(key.size(), 32u);
    const auto first = PersonKey::wrap(key, phrase, fewRounds);
    const auto second = PersonKey::wrap(key, phrase, fewRounds);

    EXPECT_EQ(first.keyID, PersonKey::id(key));
    EXPECT_EQ(first.kdf, "pbkdf2-sha256");
    EXPECT_EQ(first.iterations, fewRounds);
    // The sizes are those of base64 text. Key wrap adds 8 check bytes to the 32-byte key, and 40
    // bytes need 14 groups of four characters, hence 56. The salt's 24 characters are six groups,
    // which is what 16 bytes take.
    EXPECT_EQ(first.salt.size(), 24u);
    EXPECT_EQ(first.wrapped.size(), 56u);
    EXPECT_EQ(second.keyID, first.keyID);
    // A new salt gives a new wrapping key, so the same key and phrase yield different wrapped
    // text, while the key id depends on the key alone and stays equal.
    EXPECT_NE(second.salt, first.salt);
    EXPECT_NE(second.wrapped, first.wrapped);

    EXPECT_TRUE(PersonKey::unwrap(first, phrase) == key);
    EXPECT_TRUE(PersonKey::unwrap(second, phrase) == key);
    EXPECT_EQ(Platform::hexEncode(PersonKey::raw(key)), Platform::hexEncode(key.bytes()));
}

TEST(PersonKey, KeyIdIsTheFirstHalfOfTheSha256InLowerCaseHex) {
    EXPECT_EQ(PersonKey::id(Platform::Bytes(32, 0)), "66687aadf862bd776c8fc18b8e9f8e20");
    // 32 hex digits stand for 16 of the digest's 32 bytes.
    EXPECT_THAT(PersonKey::id(PersonKey::generate()), ::testing::MatchesRegex("[0-9a-f]{32}"));
}

TEST(PersonKey, PhraseCheckCountsScalarsOfTheTrimmedPhrase) {
    const std::optional<std::string> tooShort = "Use at least 12 characters.";
    std::string elevenKeys;
    // Each emoji is one scalar of four bytes, so eleven of them are 44 bytes but still one short
    // of the minimum. A count of bytes would let this phrase through.
    for (int i = 0; i < 11; ++i)
        elevenKeys += "\xF0\x9F\x94\x91";
    struct Case {
        const char* name;
        std::string phrase;
        std::optional<std::string> problem;
    };
    // The minimum is 12 scalars after trimming, and trimming covers U+00A0 and U+3000 as well as
    // ASCII white space. Inner spaces stay: "abc def ghij" is 3+1+3+1+4 = 12. The combining case
    // is six pairs of a letter and a mark, 12 scalars that would compose to 6, so the count must
    // come before normalisation. Some literals are split because a hex escape takes in any hex
    // digit that follows, such as the "a" after \xA0.
    const Case cases[] = {
        {"11 letters in spaces", "   abcdefghijk   ", tooShort},
        {"11 letters in line breaks and tabs", "\n\tabcdefghijk\r\n", tooShort},
        {"11 letters in no-break spaces",
         "\xC2\xA0"
         "abcdefghijk\xE3\x80\x80",
         tooShort},
        {"12 letters", "abcdefghijkl", std::nullopt},
        {"12 scalars, 6 of them combining marks",
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81",
         std::nullopt},
        {"11 emoji (44 bytes)", elevenKeys, tooShort},
        {"inner spaces count", "abc def ghij", std::nullopt},
        {"empty", "", tooShort},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PersonKey::passphraseProblem(c.phrase), c.problem) << c.name;
}

TEST(PersonKey, WrapRefusesAShortPhraseWithItsProblem) {
    // The phrase is 13 characters long with its outer spaces and 11 without them, so wrap must
    // apply the same trimmed count as passphraseProblem.
    const auto failure = failureOf([] { PersonKey::wrap(PersonKey::generate(), " abcdefghijk ", fewRounds); });
    EXPECT_EQ(failure, Failure::passphrase("Use at least 12 characters."));
    EXPECT_STREQ(failure.what(), "Use at least 12 characters.");
}

TEST(PersonKey, ThePhraseIsWrappedUntrimmedAndNormalised) {
    const auto key = PersonKey::generate();
    const auto padded = PersonKey::wrap(key, "  " + phrase + "\n", fewRounds);
    // Trimming serves the length check alone. The outer white space goes into the derivation, so
    // the phrase without it gives another wrapping key.
    EXPECT_EQ(failureOf([&] { PersonKey::unwrap(padded, phrase); }), Failure::wrongPassphrase());
    EXPECT_TRUE(PersonKey::unwrap(padded, "  " + phrase + "\n") == key);

    // The same text in two encodings: é and î as single scalars, then as a plain letter followed
    // by a combining mark. Keyboards and systems differ in which they produce, so without
    // normalisation a correctly typed phrase could fail on another device.
    const std::string composed = "caf\xC3\xA9 au lait, s'il vous pla\xC3\xAEt";
    const std::string decomposed = "cafe\xCC\x81 au lait, s'il vous plai\xCC\x82t";
    const auto accented = PersonKey::wrap(key, composed, fewRounds);
    EXPECT_TRUE(PersonKey::unwrap(accented, decomposed) == key);
    // Calling the derivation directly shows that it normalises by itself, not just through wrap
    // and unwrap. One round is enough for comparing inputs.
    EXPECT_TRUE(PersonKey::deriveWrappingKey(composed, Platform::toBytes("salt"), 1) ==
                PersonKey::deriveWrappingKey(decomposed, Platform::toBytes("salt"), 1));
}

TEST(PersonKey, UnwrapFailuresByRecord) {
    const auto key = PersonKey::generate();
    const auto good = PersonKey::wrap(key, phrase, fewRounds);
    struct Case {
        const char* name;
        std::function<void(PersonKey::Wrapped&)> change;
        Failure expected;
        std::string description;
    };
    // Damage that can be seen in a record's form, such as bad base64 or a key id that does not fit
    // the opened key, gives malformed(). Round counts out of range give the same answer as a wrong
    // phrase: 4294967296 is 2^32, which would become 0 if it were narrowed to 32 bits unchecked.
    // The first wrapped character is swapped between 'A' and 'B', so it is sure to change yet
    // remains valid base64, and the key wrap's own check has to catch it. An empty description
    // means the message is not compared.
    const Case cases[] = {
        {"kdf in upper case", [](auto& r) { r.kdf = "PBKDF2-SHA256"; }, Failure::unknownKDF("PBKDF2-SHA256"),
         "unknown key derivation PBKDF2-SHA256"},
        {"no rounds", [](auto& r) { r.iterations = 0; }, Failure::wrongPassphrase(),
         "that recovery phrase does not open your private notes"},
        {"rounds beyond 32 bits", [](auto& r) { r.iterations = 4294967296; }, Failure::wrongPassphrase(), ""},
        {"negative rounds", [](auto& r) { r.iterations = -1; }, Failure::wrongPassphrase(), ""},
        {"empty salt", [](auto& r) { r.salt = ""; }, Failure::wrongPassphrase(), ""},
        {"salt with a line break", [](auto& r) { r.salt.insert(12, "\n"); }, Failure::malformed(),
         "the key is not in the expected form"},
        {"wrapped not base64", [](auto& r) { r.wrapped[3] = '*'; }, Failure::malformed(), ""},
        {"wrapped altered", [](auto& r) { r.wrapped[0] = r.wrapped[0] == 'A' ? 'B' : 'A'; }, Failure::wrongPassphrase(),
         ""},
        {"key id of another key", [](auto& r) { r.keyID = PersonKey::id(PersonKey::generate()); }, Failure::malformed(),
         ""},
    };
    for (const auto& c : cases) {
        auto record = good;
        c.change(record);
        const auto failure = failureOf([&] { PersonKey::unwrap(record, phrase); });
        EXPECT_EQ(failure, c.expected) << c.name;
        if (!c.description.empty()) {
            EXPECT_EQ(failure.what(), c.description) << c.name;
        }
    }
    EXPECT_EQ(failureOf([&] { PersonKey::unwrap(good, "another phrase entirely"); }), Failure::wrongPassphrase());
    // Opening does not report a phrase that is too short as such; it is simply a phrase that does
    // not fit.
    EXPECT_EQ(failureOf([&] { PersonKey::unwrap(good, ""); }), Failure::wrongPassphrase());
}

// A record whose wrapped bytes open to something other than a 32-byte key
// is refused, even though the key wrap's check passes.
TEST(PersonKey, UnwrapRefusesAKeyThatIsNot32Bytes) {
    const auto salt = Platform::toBytes("0123456789abcdef");
    const auto wrappingKey = PersonKey::deriveWrappingKey(phrase, salt, fewRounds);
    const Platform::Bytes shortKey(16, 7);
    // The id is taken from the short key itself, so the id comparison would succeed and the length
    // is what gets the record refused. The 16 bytes wrap to 24, a valid size for AES key wrap.
    const PersonKey::Wrapped record{PersonKey::id(shortKey), "pbkdf2-sha256", fewRounds, Platform::base64Encode(salt),
                                    Platform::base64Encode(Platform::aesKeyWrap(wrappingKey.bytes(), shortKey))};
    EXPECT_EQ(failureOf([&] { PersonKey::unwrap(record, phrase); }), Failure::malformed());
}

TEST(PersonKey, RecordJsonHasFiveMembersAndIsReadStrictly) {
    const auto record = PersonKey::wrap(PersonKey::generate(), phrase, fewRounds);
    const auto json = record.toJSON();
    EXPECT_EQ(json.size(), 5u);
    EXPECT_TRUE(json.at("iterations").is_number_integer());
    EXPECT_EQ(PersonKey::Wrapped::fromJSON(nlohmann::json::parse(json.dump())), record);

    auto extra = json;
    // Members that are not known are ignored, so a row carrying extra columns can still be read.
    extra["org_id"] = "4b1c";
    EXPECT_EQ(PersonKey::Wrapped::fromJSON(extra), record);

    auto missing = json;
    missing.erase("iterations");
    EXPECT_THROW(PersonKey::Wrapped::fromJSON(missing), nlohmann::json::exception);
    // Reading a number with the JSON library's plain conversion would accept two of these: 1000.5
    // would be cut to 1000, and 18446744073709551615, which is 2^64 - 1, would wrap to -1.
    // fromJSON therefore has to check the type and range itself.
    for (const nlohmann::json& badRounds : {nlohmann::json("1000"), nlohmann::json(1000.5), nlohmann::json(nullptr),
                                            nlohmann::json(18446744073709551615ULL)}) {
        auto changed = json;
        changed["iterations"] = badRounds;
        EXPECT_THROW(PersonKey::Wrapped::fromJSON(changed), nlohmann::json::exception) << badRounds;
    }
    auto numericSalt = json;
    numericSalt["salt"] = 5;
    EXPECT_THROW(PersonKey::Wrapped::fromJSON(numericSalt), nlohmann::json::exception);
    EXPECT_THROW(PersonKey::Wrapped::fromJSON(nlohmann::json::array()), nlohmann::json::exception);
}

// The record's format is open: the openssl command line (PBKDF2 then AES key
// wrap) reads what is wrapped here and makes what opens here.
TEST(PersonKey, RecordsAgreeWithTheOpensslCommandLine) {
    TestSupport::OpensslTool openssl;
    // The outer spaces and non-ASCII letters test that both sides derive from exactly the same
    // bytes. The command receives them as hex, which avoids quoting.
    const std::string accented =
        "  Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, bitte ";
    const auto phraseHex = Platform::hexEncode(Platform::asBytes(accented));  // already NFC
    auto deriveThere = [&](const std::string& saltBase64, std::int64_t rounds) {
        const auto salt = Platform::base64Decode(saltBase64).value();
        return openssl.runWithoutInput("kdf -binary -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + phraseHex +
                                           " -kdfopt hexsalt:" + Platform::hexEncode(salt) +
                                           " -kdfopt iter:" + std::to_string(rounds),
                                       "PBKDF2");
    };
    // The iv is the default initial value of AES key wrap. Unwrapping compares against it, so both
    // sides must use the same one.
    auto wrapCommand = [](const Platform::Bytes& kek, const char* direction) {
        return std::string("enc ") + direction + " -id-aes256-wrap -iv A6A6A6A6A6A6A6A6 -K " + Platform::hexEncode(kek);
    };

    // Wrapped here, opened there.
    const auto key = PersonKey::generate();
    // This uses the real set-up count, so the openssl side also confirms that the count written
    // into the record is the one that was used.
    const auto record = PersonKey::wrap(key, accented, PersonKey::kdfIterations);
    const auto kek = deriveThere(record.salt, record.iterations);
    ASSERT_TRUE(kek.has_value());
    const auto opened = openssl.run(wrapCommand(*kek, "-d"), Platform::base64Decode(record.wrapped).value());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(Platform::hexEncode(*opened), Platform::hexEncode(key.bytes()));

    // Wrapped there, opened here.
    const auto otherKey = PersonKey::generate();
    const auto salt = Platform::base64Encode(Platform::Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6});
    const auto otherKek = deriveThere(salt, 2000);
    ASSERT_TRUE(otherKek.has_value());
    const auto wrappedThere = openssl.run(wrapCommand(*otherKek, "-e"), otherKey.bytes());
    ASSERT_TRUE(wrappedThere.has_value());
    // The 2000 rounds differ from kdfIterations, so this opens only if unwrap follows the record's
    // own count.
    const PersonKey::Wrapped theirs{PersonKey::id(otherKey), "pbkdf2-sha256", 2000, salt,
                                    Platform::base64Encode(*wrappedThere)};
    EXPECT_TRUE(PersonKey::unwrap(theirs, accented) == otherKey);
}
