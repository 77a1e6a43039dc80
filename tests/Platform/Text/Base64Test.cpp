/*
 * Pins down three readings of Base64: the strict standard form, the same form with white space
 * dropped, and the unpadded URL form. Each decoder gives an optional, so refused text comes back
 * as no value and differs from the empty bytes that "" decodes to.
 */
#include "Platform/Text/Base64.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(Base64, StandardFormRoundTripsRfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(asBytes(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), toBytes(plain)) << encoded;
    }
}

TEST(Base64, StrictReadingRefusesWhatIsNotTheStandardForm) {
    for (std::string bad : {"Zg", "Zg=", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zm9v====", "=Zm9"}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

// Only the spelling an encoder makes: bits below the last byte are zero, so
// "QR==" is not a second way to write "A".
TEST(Base64, StrictReadingRefusesNonZeroUnusedBits) {
    // In "QR==" Q is 16 and R is 17, bits 010000 010001: the first eight make 0x41, "A", and the
    // 0001 left over must be zero, as in "QQ==".
    for (std::string bad : {"QR==", "AB==", "Zm9=", "Zm9vYh==", "Zm9vYmF="}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
        EXPECT_FALSE(base64DecodeIgnoringWhitespace(bad).has_value()) << bad;
    }
    EXPECT_EQ(base64Decode("QQ=="), toBytes("A"));
    EXPECT_EQ(base64Decode("QUE="), toBytes("AA"));
}

TEST(Base64, LenientReadingDropsWhiteSpaceOnly) {
    EXPECT_EQ(base64DecodeIgnoringWhitespace(" Zm9v\n YmFy\t"), toBytes("foobar"));
    EXPECT_FALSE(base64DecodeIgnoringWhitespace("Zm9v*YmFy").has_value());
}

TEST(Base64, UrlFormHasNoPaddingAndUrlSafeAlphabet) {
    // These 24 bits split into the sixes 62, 63, 63, 62, so both letters that differ between the
    // alphabets appear.
    const Bytes bytes{0xfb, 0xff, 0xfe};
    EXPECT_EQ(base64Encode(bytes), "+//+");
    EXPECT_EQ(base64UrlEncode(bytes), "-__-");
    EXPECT_EQ(base64UrlEncode(asBytes("f")), "Zg");
    EXPECT_EQ(base64UrlDecode("-__-"), bytes);
    EXPECT_EQ(base64UrlDecode("Zg"), toBytes("f"));
    EXPECT_FALSE(base64UrlDecode("+//+").has_value());
}
