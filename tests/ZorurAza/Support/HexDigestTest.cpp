/*
 * Checks that a digest prints as two lower-case hex digits per byte, first byte first.
 */
#include "ZorurAza/Support/HexDigest.h"

#include <gtest/gtest.h>

TEST(HexDigest, IsLowerCaseHexInByteOrder) {
    EXPECT_EQ(ZorurAza::hexDigest(Platform::sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Bytes 0, 8, 16 up to 248 expose lost zeros or swapped order.
    Platform::Sha256Digest digest{};
    for (std::size_t index = 0; index < digest.size(); ++index)
        digest[index] = static_cast<std::uint8_t>(index * 8);
    EXPECT_EQ(ZorurAza::hexDigest(digest), "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
}
