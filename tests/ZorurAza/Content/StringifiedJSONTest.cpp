/*
 * Pins the exact text that writeStringifiedJSON gives for values built with StringifiedJSON's
 * factories, and reads much of it back with nlohmann's parser. Both checks are needed: a parser
 * accepts many spellings of one value, so it would not notice a changed escape, added white space
 * or a different order of names. The parser in turn shows that the expected text is JSON with the
 * intended meaning.
 */
#include "ZorurAza/Content/StringifiedJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using ZorurAza::StringifiedJSON;
using ZorurAza::writeStringifiedJSON;
using json = nlohmann::json;

namespace {

// Passes a missing text through as well, which is written as a bare null, without quotes.
std::string written(const std::optional<std::string>& text) {
    return writeStringifiedJSON(StringifiedJSON::string(text));
}

}  // namespace

TEST(StringifiedJSON, EscapesExactlyByTheFixedRule) {
    // The case starting with U+0000 gives its length, since a string built from the bare literal
    // would end at that character.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"\t\n\x01\u00e9", "\"\\t\\n\\u0001\xC3\xA9\""},
        {"a\\b", R"("a\\b")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"\b\f\r", R"("\b\f\r")"},
        {std::string("\0\x1f\x0b", 3), R"("\u0000\u001f\u000b")"},
        // Left as they are: slash, DEL, the line and paragraph separators,
        // letters beyond ASCII, characters outside the basic plane, and text
        // that is not normalised.
        {"a/b\x7f", "\"a/b\x7f\""},
        {"\u2028\u2029", "\"\u2028\u2029\""},
        {"\u00fcber \u65e5\u672c \U0001F600 e\u0301", "\"\u00fcber \u65e5\u672c \U0001F600 e\u0301\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(written(text), expected);
        EXPECT_EQ(json::parse(written(text)).get<std::string>(), text);
    }
    EXPECT_EQ(written(std::nullopt), "null");
}

TEST(StringifiedJSON, EveryASCIICharacterSurvivesAParser) {
    std::string all;
    // Covers 0 to 127, so each control character, the quote and the backslash pass through the
    // writer in one string.
    for (int byte = 0; byte < 0x80; ++byte)
        all += static_cast<char>(byte);
    const auto text = written(all);
    EXPECT_EQ(json::parse(text).get<std::string>(), all);
    // Every control character is escaped; DEL is not a control character here.
    for (const char byte : text)
        EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << int(byte);
    EXPECT_NE(text.find('\x7f'), std::string::npos);
}

// The number of marks matters. A valid start cut short is replaced as one unit, so E2 82 gives
// one. A byte that cannot stand where it does is replaced alone: A0 may not follow ED, so ED A0 80
// gives three.
TEST(StringifiedJSON, BytesThatAreNotUTF8BecomeReplacementCharacters) {
    const struct {
        // The first literal is split before "b", because a hex escape takes in all hex digits that
        // follow it.
        std::string text;
        std::string expected;
    } cases[] = {
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xC3", "\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "x",
         "\uFFFDx"},                                       // cut short, one U+FFFD for the prefix
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\x80\"", "\uFFFD\""},                            // a stray continuation byte
    };
    for (const auto& [text, expected] : cases) {
        // Compared after parsing, so the test leaves open whether the mark is written raw or as an
        // escape.
        const auto parsed = json::parse(written(text)).get<std::string>();
        EXPECT_EQ(parsed, expected);
    }
}

// The two limits need all 64 bits: a writer going through double would round them.
TEST(StringifiedJSON, IntegersAndNull) {
    const struct {
        StringifiedJSON value;
        std::string expected;
    } cases[] = {
        {StringifiedJSON::integer(0), "0"},
        {StringifiedJSON::integer(42), "42"},
        {StringifiedJSON::integer(-7), "-7"},
        {StringifiedJSON::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {StringifiedJSON::integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {StringifiedJSON::integer(std::nullopt), "null"},
        {StringifiedJSON::null(), "null"},
        {StringifiedJSON(), "null"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(writeStringifiedJSON(value), expected);
}

TEST(StringifiedJSON, ContainersKeepOrderAndHaveNoWhiteSpace) {
    const auto span = StringifiedJSON::object(
        {{"span", StringifiedJSON::array({StringifiedJSON::integer(3), StringifiedJSON::integer(std::nullopt)})}});
    EXPECT_EQ(writeStringifiedJSON(span), R"({"span":[3,null]})");
    // One brace, 6 characters for the quoted name, a colon, 8 for [3,null] and a brace: 1 + 6 + 1
    // + 8 + 1 = 17.
    EXPECT_EQ(writeStringifiedJSON(span).size(), 17u);

    EXPECT_EQ(writeStringifiedJSON(StringifiedJSON::array({})), "[]");
    EXPECT_EQ(writeStringifiedJSON(StringifiedJSON::object({})), "{}");
    // Order as given, repeated names written twice, names escaped like strings.
    const auto ordered = StringifiedJSON::object({{"b", StringifiedJSON::integer(1)},
                                                  {"a", StringifiedJSON::string("x")},
                                                  {"b", StringifiedJSON::null()},
                                                  {"q\"\n", StringifiedJSON::string(std::nullopt)}});
    EXPECT_EQ(writeStringifiedJSON(ordered), R"({"b":1,"a":"x","b":null,"q\"\n":null})");

    // Empty and filled containers inside one another show that commas are placed per level, with
    // none left over after an inner container closes.
    const auto nested = StringifiedJSON::array(
        {StringifiedJSON::array({StringifiedJSON::array({})}),
         StringifiedJSON::object(
             {{"o", StringifiedJSON::object({{"k", StringifiedJSON::array({StringifiedJSON::string("v")})}})}}),
         StringifiedJSON::integer(-1)});
    const auto text = writeStringifiedJSON(nested);
    EXPECT_EQ(text, R"([[[]],{"o":{"k":["v"]}},-1])");
    EXPECT_EQ(json::parse(text), json::parse(R"([[[]], {"o": {"k": ["v"]}}, -1])"));
}

TEST(StringifiedJSON, DataIsTheUTF8OfTheText) {
    const auto value = StringifiedJSON::object(
        {{"title", StringifiedJSON::string("caf\u00e9")}, {"body", StringifiedJSON::string(std::nullopt)}});
    EXPECT_EQ(value.data(), Platform::toBytes("{\"title\":\"caf\xC3\xA9\",\"body\":null}"));
}
