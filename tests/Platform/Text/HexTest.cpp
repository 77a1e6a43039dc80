/*
 * Checks that hex is written in lower case, read in either, and refused when a digit is missing or
 * foreign.
 */
#include "Platform/Text/Hex.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(Hex, EncodesLowerCaseAndReadsEitherCase) {
    const Bytes bytes{0x00, 0xab, 0xff, 0x10};
    EXPECT_EQ(hexEncode(bytes), "00abff10");
    EXPECT_EQ(hexDecode("00ABff10"), bytes);
    EXPECT_EQ(hexDecode(""), Bytes{});
    EXPECT_FALSE(hexDecode("abc").has_value());
    EXPECT_FALSE(hexDecode("zz").has_value());
}
