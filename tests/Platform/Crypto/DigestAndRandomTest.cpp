#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Crypto/Sha256.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Text/Hex.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace Platform;

TEST(Sha256, MatchesPublishedVectors) {
    EXPECT_EQ(hexEncode(sha256(asBytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexEncode(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RandomBytes, GivesTheCountAskedAndDiffers) {
    EXPECT_TRUE(randomBytes(0).empty());
    EXPECT_EQ(randomBytes(32).size(), 32u);
    EXPECT_NE(randomBytes(32), randomBytes(32));
}

TEST(Uuid, IsLowerCaseVersion4) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = newUuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}
