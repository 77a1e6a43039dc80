/*
 * Checks AES key wrapping against the RFC 3394 vectors, against damaged input and against the
 * openssl command line. Wrapping adds 8 bytes that let unwrapping detect a wrong key or changed
 * data. Unwrapping reports both as nullopt, as it does wrapped data of an impossible length,
 * whereas a bad key size, or data that cannot be wrapped, throws AesKeyWrapError.
 */
#include "Platform/Crypto/AesKeyWrap.h"
#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Text/Hex.h"
#include "tests/Support/OpensslTool.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

Bytes hex(std::string_view text) { return hexDecode(text).value(); }

// One case as hex text: kek is the key that wraps, data the key material, and wrapped the result,
// 8 bytes longer than data.
struct WrapVector {
    const char* name;
    const char* kek;
    const char* data;
    const char* wrapped;
};

// RFC 3394 section 4.
const WrapVector rfc3394[] = {
    {"4.1", "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
    {"4.2", "000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
     "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
    {"4.3", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "00112233445566778899AABBCCDDEEFF",
     "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
    {"4.4", "000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF0001020304050607",
     "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
    {"4.5", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
    {"4.6", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
     "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
};

}  // namespace

TEST(AesKeyWrap, MatchesRfc3394VectorsBothWays) {
    for (const auto& v : rfc3394) {
        SCOPED_TRACE(v.name);
        // Compared as bytes and not as text, so the upper-case digits of the table do not matter.
        EXPECT_EQ(aesKeyWrap(hex(v.kek), hex(v.data)), hex(v.wrapped));
        // The result is optional; an empty one never equals the data, so a failed unwrap fails
        // here too.
        EXPECT_EQ(aesKeyUnwrap(hex(v.kek), hex(v.wrapped)), hex(v.data));
    }
}

TEST(AesKeyWrap, UnwrapDetectsAnotherKeyAndAlteredBytes) {
    // Key and data are new on each run, so the checks below must hold for whatever values come up.
    const auto kek = randomBytes(32);
    const auto data = randomBytes(32);
    const auto wrapped = aesKeyWrap(kek, data);
    // 32 bytes of data plus the 8 added ones; the positions altered below rely on this length.
    ASSERT_EQ(wrapped.size(), 40u);

    auto otherKek = kek;
    otherKek[0] ^= 1;
    EXPECT_EQ(aesKeyUnwrap(otherKek, wrapped), std::nullopt);

    // First and last byte of the leading 8-byte block, first byte of the next block, and the very
    // last byte.
    for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{39}}) {
        auto altered = wrapped;
        altered[at] ^= 0x80;
        EXPECT_EQ(aesKeyUnwrap(kek, altered), std::nullopt) << "byte " << at;
    }
}

TEST(AesKeyWrap, UnwrapRefusesImpossibleLengthsWithoutThrowing) {
    const auto kek = randomBytes(32);
    // 0, 8 and 16 are multiples of 8 but below the smallest wrap, 24 bytes for 16 of data; 23, 39
    // and 41 are not multiples of 8.
    for (std::size_t size : {0u, 8u, 16u, 23u, 39u, 41u}) {
        EXPECT_EQ(aesKeyUnwrap(kek, randomBytes(size)), std::nullopt) << size;
    }
}

TEST(AesKeyWrap, RefusesWrongKeySizesAndShortOrRaggedData) {
    EXPECT_THROW(aesKeyWrap(randomBytes(31), randomBytes(32)), AesKeyWrapError);
    // The wrapped length of 40 is valid, so the empty key alone causes the throw.
    EXPECT_THROW(aesKeyUnwrap(randomBytes(0), randomBytes(40)), AesKeyWrapError);
    // 8 bytes is a single block, and the wrap needs at least two; the 20 bytes below are not a
    // whole number of 8-byte blocks.
    EXPECT_THROW(aesKeyWrap(randomBytes(32), randomBytes(8)), AesKeyWrapError);
    EXPECT_THROW(aesKeyWrap(randomBytes(32), randomBytes(20)), AesKeyWrapError);
}

// The openssl command line is an independent implementation: what one wraps
// the other unwraps, and a wrong key fails there too.
TEST(AesKeyWrap, AgreesWithTheOpensslCommandLine) {
    TestSupport::OpensslTool openssl;
    const auto kek = randomBytes(32);
    const auto data = randomBytes(32);
    // The iv is the default initial value of RFC 3394, passed explicitly so that both sides use
    // the same one.
    const auto cipher = "enc -id-aes256-wrap -iv A6A6A6A6A6A6A6A6 -K " + hexEncode(kek);

    const auto ours = aesKeyWrap(kek, data);
    EXPECT_EQ(openssl.run(cipher + " -d", ours), data);

    const auto theirs = openssl.run(cipher + " -e", data);
    // Stops here if the tool failed, because the result is dereferenced below.
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(*theirs, ours);  // the wrap is deterministic
    EXPECT_EQ(aesKeyUnwrap(kek, *theirs), data);

    // Changes the last key byte, where the earlier test changed the first.
    auto otherKek = kek;
    otherKek[31] ^= 1;
    EXPECT_EQ(openssl.run("enc -d -id-aes256-wrap -iv A6A6A6A6A6A6A6A6 -K " + hexEncode(otherKek), ours), std::nullopt);
}
