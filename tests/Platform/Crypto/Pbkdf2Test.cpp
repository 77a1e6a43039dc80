#include "Platform/Crypto/Pbkdf2.h"
#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Text/Hex.h"
#include "tests/Support/OpensslTool.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Platform;

namespace {

struct KdfVector {
    const char* password;
    const char* salt;
    std::uint64_t iterations;
    const char* derived;
};

// RFC 7914 section 11 (PBKDF2-HMAC-SHA256) and the widely published
// SHA-256 counterparts of RFC 6070's cases.
const KdfVector published[] = {
    {"passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd50"
     "9"
     "112041d3a19783"},
    {"Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d0784"
     "7"
     "8f62b397f33c8d"},
    {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
    {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
    {"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
};

}  // namespace

TEST(Pbkdf2, MatchesPublishedVectors) {
    for (const auto& v : published) {
        SCOPED_TRACE(std::string(v.password) + " / " + std::to_string(v.iterations));
        const auto expected = hexDecode(v.derived).value();
        EXPECT_EQ(hexEncode(pbkdf2HmacSha256(asBytes(v.password), asBytes(v.salt), v.iterations, expected.size())),
                  v.derived);
    }
}

TEST(Pbkdf2, AgreesWithTheOpensslCommandLine) {
    TestSupport::OpensslTool openssl;
    const auto password = randomBytes(20);
    const auto salt = randomBytes(16);
    const auto theirs =
        openssl.runWithoutInput("kdf -binary -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + hexEncode(password) +
                                    " -kdfopt hexsalt:" + hexEncode(salt) + " -kdfopt iter:1000",
                                "PBKDF2");
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(pbkdf2HmacSha256(password, salt, 1000, 32), *theirs);
}

TEST(Pbkdf2, AcceptsShortSaltsAndEmptyPasswordsButNotZeroRoundsOrLength) {
    EXPECT_EQ(pbkdf2HmacSha256({}, asBytes("s"), 1, 32).size(), 32u);
    EXPECT_THROW(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 0, 32), Pbkdf2Error);
    EXPECT_THROW(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 1, 0), Pbkdf2Error);
}

// Round counts above 2^31-1 overflowed the older int-typed call. Running
// 2^31 rounds takes many minutes, so this runs only on request
// (--gtest_also_run_disabled_tests); the command line's iter option is
// read as a 64-bit count as well.
TEST(Pbkdf2, DISABLED_RoundCountsAboveTheSignedIntRangeMatchTheCommandLine) {
    TestSupport::OpensslTool openssl;
    const std::uint64_t rounds = 2147483648ULL;
    const auto theirs = openssl.runWithoutInput(
        "kdf -binary -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:phrase -kdfopt salt:salt -kdfopt iter:2147483648",
        "PBKDF2");
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(pbkdf2HmacSha256(asBytes("phrase"), asBytes("salt"), rounds, 32), *theirs);
}
