/*
 * Holds CoreLine to the behaviour of nlohmann::json: for a given line both must refuse, or both
 * must yield equal values. The comparison runs over a fixed list and then over 20000 randomly
 * altered lines; a second test covers looking members up by name. Each test passes its lines
 * through a single reader, so anything left over from an earlier line would show as a difference.
 */
#include "tavo_helper/Core/CoreLine.h"

#include <gtest/gtest.h>

#include <random>

using tavo_helper::CoreLine;
using Json = nlohmann::json;

namespace {
// What the JSON library reads from a line, when it is an object.
std::optional<Json> libraryReading(const std::string& line) {
    // The last argument turns exceptions off, so bad input comes back as a discarded value. Valid
    // JSON that is not an object, such as [1], also counts as refused.
    auto parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<Json> ourReading(CoreLine& reader, const std::string& line) {
    // The value is taken only once read has accepted the line.
    if (!reader.read(line)) return std::nullopt;
    return reader.take();
}
}  // namespace

TEST(CoreLineTest, ReadsLinesAsTheJsonLibraryDoes) {
    // The numbers sit on the edges of the integer types: 18446744073709551615 is the largest
    // unsigned 64-bit value, and one more no longer fits, so the library reads it as floating
    // point.
    const std::vector<std::string> lines = {
        R"({"id":1,"ok":true,"result":{"pong":true}})",
        R"( { "id" : -3 , "ok":false, "error":"no", "code":null } )",
        "{}",
        "\xEF\xBB\xBF{\"bom\":1}",
        R"({"a":[],"b":{},"c":[1,[2,[3]],{"d":"e"}]})",
        R"({"n":[0,-0,1.5,-2.5e3,1E+2,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]})",
        R"({"s":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000"})",
        "{\"utf8\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}",
        R"({"dup":1,"dup":2,"o":{"k":1,"k":2}})",
        "{\"ws\":\t[ 1 ,\r\n2 ]}",
        // Refused:
        "",
        "[1]",
        R"("text")",
        "nul",
        "{",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{\"a\":[1,]}",
        "{'a':1}",
        "{\"a\":01}",
        "{\"a\":1.}",
        "{\"a\":.5}",
        "{\"a\":1e}",
        "{\"a\":+1}",
        "{\"a\":-}",
        "{\"a\":1e999}",
        "{\"a\":tru}",
        "{\"a\":true}x",
        "{\"a\":\"\\x\"}",
        "{\"a\":\"\\u12\"}",
        "{\"a\":\"\\ud83d\"}",
        "{\"a\":\"\\ude00\"}",
        "{\"a\":\"\\ud83d\\u0041\"}",
        "{\"a\":\"tab\there\"}",
        "{\"a\":\"\xc3\"}",
        "{\"a\":\"\xc0\xaf\"}",
        "{\"a\":\"\xed\xa0\x80\"}",
        "{\"a\":\"\xf4\x90\x80\x80\"}",
        "{\"a\":\"\xff\"}",
        "{\"a\":\"open}",
        "{} {}",
        "{\"a\":1}}",
    };
    CoreLine reader;
    for (const auto& line : lines)
        EXPECT_EQ(ourReading(reader, line), libraryReading(line)) << line;

    // Small changes to real lines, read both ways.
    const std::vector<std::string> seeds = {
        R"({"id":12,"ok":true,"result":{"notes":3,"pending":0,"list":[1.25,-7,"x\u00e9",null,false]}})",
        R"({"call":4,"op":"model.respond","instructions":"a \"b\"","prompt":"caf\u00e9"})",
        R"({"progress":9,"phase":{"step":"reading","done":1,"of":2}})",
    };
    // Besides JSON punctuation and digits it holds letters used in escapes and literals, and
    // single bytes of UTF-8 sequences, so edits often break a string's encoding.
    const std::string alphabet = "{}[]\":,.-+eE0123456789\\u tfnrlase\xc3\xa9\xe2\x82";
    // The fixed seed yields the same lines on each run, so a mismatch can be reproduced.
    std::mt19937 random(20261217);
    for (int i = 0; i < 20000; ++i) {
        auto line = seeds[random() % seeds.size()];
        for (int edits = 1 + random() % 3; edits > 0; --edits) {
            // The position may be one past the end. An insertion there appends, while erasing or
            // replacing does nothing, so a line can also stay as it was.
            const auto at = random() % (line.size() + 1);
            switch (random() % 3) {
                case 0:
                    line.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                case 1:
                    if (at < line.size()) line.erase(at, 1);
                    break;
                default:
                    if (at < line.size()) line[at] = alphabet[random() % alphabet.size()];
            }
        }
        // Stops at the first mismatch and prints the line that caused it.
        ASSERT_EQ(ourReading(reader, line), libraryReading(line)) << line;
    }
}

TEST(CoreLineTest, MembersAreFoundByTheirLastNameAndStorageIsReused) {
    CoreLine reader;
    // The library keeps the last of two equal names, and find must agree with it.
    ASSERT_TRUE(reader.read(R"({"id":1,"result":"first","result":"second"})"));
    EXPECT_EQ(*reader.find("result"), "second");
    EXPECT_EQ(reader.find("ok"), nullptr);
    ASSERT_TRUE(reader.read(R"({"ok":true})"));
    EXPECT_EQ(reader.find("id"), nullptr);  // nothing of the line before
    EXPECT_FALSE(reader.read("not json"));
    // A refused line also clears the members of the line before it.
    EXPECT_EQ(reader.find("ok"), nullptr);
    // A name written with escapes is the same name, the last one still wins,
    // and names the bridge reads are found as any other.
    ASSERT_TRUE(reader.read(R"({"\u0069d":5,"r\u0065sult":[1],"other":2,"\u006fther":3,"id":6})"));
    EXPECT_EQ(*reader.find(CoreLine::Known::id), 6);
    EXPECT_EQ(*reader.find(CoreLine::Known::result), Json::array({1}));
    EXPECT_EQ(*reader.find("other"), 3);
    EXPECT_EQ(reader.find(CoreLine::Known::ok), nullptr);
}
