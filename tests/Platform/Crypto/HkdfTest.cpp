#include "Platform/Crypto/Hkdf.h"
#include "Platform/Text/Hex.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Platform;

namespace {
Bytes hex(std::string_view text) { return hexDecode(text).value(); }
}  // namespace

// RFC 5869, appendix A, test cases 1 to 3 (case 3: empty salt and info,
// as the note-key derivation uses an empty salt).
TEST(Hkdf, MatchesRfc5869) {
    struct Case {
        const char* ikm;
        const char* salt;
        const char* info;
        std::size_t length;
        const char* okm;
    };
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435"
         "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
         "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495"
         "969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5"
         "e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
         "9b8"
         "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.okm);
        EXPECT_EQ(hexEncode(hkdfSha256(hex(c.ikm), hex(c.salt), hex(c.info), c.length)), c.okm);
    }
}

TEST(Hkdf, RefusesLengthsOutsideTheRfc) {
    const Bytes ikm(32, 1);
    EXPECT_THROW(hkdfSha256(ikm, {}, {}, 0), std::runtime_error);
    EXPECT_THROW(hkdfSha256(ikm, {}, {}, 255 * 32 + 1), std::runtime_error);
    EXPECT_EQ(hkdfSha256(ikm, {}, {}, 255 * 32).size(), 255u * 32);
}
