#include "Platform/Text/Utf8Sequence.h"
#include "Platform/Unicode/UnicodeText.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(UnicodeText, NormalisesComposedAndDecomposedSpellingsAlike) {
    const std::string composed = "caf\xC3\xA9";     // é as U+00E9
    const std::string decomposed = "cafe\xCC\x81";  // e + U+0301
    EXPECT_EQ(normalizeNFC(decomposed), composed);
    EXPECT_EQ(normalizeNFC(composed), composed);
    // Hangul jamo compose into one syllable; the compatibility ligature ﬁ is left alone.
    EXPECT_EQ(normalizeNFC("\xE1\x84\x80\xE1\x85\xA1"), "\xEA\xB0\x80");
    EXPECT_EQ(normalizeNFC("\xEF\xAC\x81"), "\xEF\xAC\x81");
    EXPECT_EQ(normalizeNFC(""), "");
}

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n\v\fx\n", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},                              // no-break space, ideographic space
        {"\xE2\x80\xA8x\xE2\x80\xA9\xC2\x85", "x"},                  // line and paragraph separators, NEL
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"e\xCC\x81 ", "e\xCC\x81"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimWhitespaceAndNewlines(c.in), c.out) << c.in;
}

TEST(UnicodeText, LenientTrimTakesOnlyAsciiBlanksOffTextThatIsNotUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xC2\xA0x\xE2\x80\xA8", "x"},               // well-formed: Unicode's white space
        {" \t\x80 x\xC2\xA0\r\n", "\x80 x\xC2\xA0"},  // not: ASCII only, the bytes kept as they are
        {"\n\xC3 \x0B", "\xC3"},
        {" \xFF\xFE\t", "\xFF\xFE"},
        {"\xC2\xA0 ", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trimWhitespaceAndNewlinesLeniently(in), out) << in;
}

TEST(UnicodeText, CountsScalarsNotBytesOrGraphemes) {
    EXPECT_EQ(countScalars(""), 0u);
    EXPECT_EQ(countScalars("abc"), 3u);
    EXPECT_EQ(countScalars("e\xCC\x81"), 2u);                         // one grapheme, two scalars
    EXPECT_EQ(countScalars("\xF0\x9F\x91\x8D"), 1u);                  // one scalar, four bytes
    EXPECT_EQ(countScalars("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 2u);  // emoji with skin tone
}

TEST(UnicodeText, PrefixOfScalarsNeverCutsASequence) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"abc", "ab"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t"},           // two-byte sequences kept whole
        {"\xF0\x9F\x98\x80!x", "\xF0\x9F\x98\x80!"},  // a four-byte one
        {"a", "a"},
        {"", ""},
        {"a\x80\x80"
         "bc",
         "a\x80\x80"
         "b"},  // stray continuation bytes stay with the scalar before
    };
    for (const auto& [text, prefix] : cases) {
        EXPECT_EQ(prefixScalars(text, 2), prefix) << text;
    }
    EXPECT_EQ(prefixScalars("abc", 0), "");
}

TEST(UnicodeText, RefusesIllFormedUtf8) {
    for (const std::string bad : {"\x80", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        EXPECT_THROW(countScalars(bad), UnicodeError);
        EXPECT_THROW(normalizeNFC(bad), UnicodeError);
        EXPECT_THROW(trimWhitespaceAndNewlines(bad), UnicodeError);
        EXPECT_FALSE(isWellFormedUtf8(bad)) << bad;
    }
    const std::string good[] = {"", "plain", std::string("nul\0inside", 11), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"};
    for (const std::string& text : good)
        EXPECT_TRUE(isWellFormedUtf8(text)) << text;
}
