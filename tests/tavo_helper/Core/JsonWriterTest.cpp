/*
 * Holds JsonWriter to the JSON library's own dump(): the same bytes for fixed and random values,
 * and the same exception for texts that are not UTF-8. The writer appends to a string that belongs
 * to the caller, so the tests read the result from that string after the write.
 */
#include "tavo_helper/Core/JsonWriter.h"

#include <gtest/gtest.h>

#include <random>

using tavo_helper::JsonWriter;
using Json = nlohmann::json;

namespace {
// The writer appends to the local copy of `before`, which is then returned; text passed in must
// come out in front of the value.
std::string written(const Json& value, std::string before = {}) {
    JsonWriter writer(before);
    writer.write(value);
    return before;
}

// A random value of every kind the library writes, with texts that need
// escaping, are not ASCII, or are plain.
Json randomValue(std::mt19937& random, int depth) {
    const std::vector<std::string> texts = {"",          "op",       "ping",        "a \"quoted\" \\ back",
                                            "tab\there", "\x01\x1f", "caf\xc3\xa9", "\xe2\x82\xac",
                                            "del\x7f",   "slash/"};
    // Beyond depth 3 only the six plain kinds are drawn, which ends the recursion: lists and
    // objects occur at depths 0 to 3, and what lies at depth 4 is always plain.
    switch (random() % (depth > 3 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return random() % 2 == 0;
        case 2:
            // Mostly negative and often far beyond 32 bits.
            return static_cast<std::int64_t>(random()) - static_cast<std::int64_t>(random()) * 4096;
        case 3:
            // Two draws of 32 bits fill the high and the low half, so values above the signed
            // range occur too.
            return static_cast<std::uint64_t>(random()) << 32 | random();
        case 4:
            // Dividing by 7 gives fractions that do not end, which tests the digits chosen for a
            // double.
            return static_cast<double>(static_cast<int>(random())) / 7.0;
        case 5:
            return texts[random() % texts.size()];
        case 6: {
            Json array = Json::array();
            for (auto n = random() % 4; n > 0; --n)
                array.push_back(randomValue(random, depth + 1));
            return array;
        }
        default: {
            // A key drawn twice overwrites the earlier value, so the object may end up with fewer
            // than n members.
            Json object = Json::object();
            for (auto n = random() % 4; n > 0; --n)
                object[texts[random() % texts.size()]] = randomValue(random, depth + 1);
            return object;
        }
    }
}
}  // namespace

TEST(JsonWriterTest, WritesAsTheJsonLibraryDumps) {
    // Covers what the random values miss or seldom hit: both ends of the integer range, a large
    // exponent, a non-ASCII key that needs escaping, and binary data. The smallest integer is
    // written as a subtraction because C++ has no negative literals and its positive counterpart
    // does not fit.
    const std::vector<Json> values = {
        Json::object(),
        Json::array(),
        Json{{"op", "ping"}},
        Json{{"n", -9223372036854775807LL - 1}, {"u", 18446744073709551615ULL}, {"z", 0}, {"f", 1.5}, {"e", 1e300}},
        Json{{"nested", {{"list", {1, "two", nullptr, false, Json::object(), Json::array()}}}}},
        Json{{"k\u00e9y \"q\"", "v\n"}},
        Json::binary({1, 2, 3}),
    };
    for (const auto& value : values)
        EXPECT_EQ(written(value), value.dump()) << value.dump();

    // A fixed seed gives the same sequence on each run, so a mismatch can be reproduced.
    std::mt19937 random(20261217);
    for (int i = 0; i < 5000; ++i) {
        const auto value = randomValue(random, 0);
        ASSERT_EQ(written(value), value.dump()) << value.dump();
    }
    // Appends to what the string holds.
    EXPECT_EQ(written(Json{{"a", 1}}, "x\n"), "x\n{\"a\":1}");
}

TEST(JsonWriterTest, RefusesTextsThatAreNotUtf8) {
    // Three ways to be wrong: a byte that never occurs in UTF-8, a lead byte without its second
    // byte inside a nested list, and an encoded surrogate used as a key.
    for (const auto& value : {Json("\xff"), Json{{"ok", {"\xc3"}}}, Json{{"\xed\xa0\x80", 1}}}) {
        std::string out;
        JsonWriter writer(out);
        EXPECT_THROW(writer.write(value), Json::type_error);
        EXPECT_THROW((void)value.dump(), Json::type_error);
    }
}
