/*
 * Checks the appending of single code points at the first and last value of each UTF-8 length, and
 * that the well-formedness and length functions agree with the bytes written.
 */
#include "Platform/Text/Utf8Sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(Utf8Sequence, AppendsEachScalarInTheShortestFormAtEveryLengthsEdges) {
    const std::pair<char32_t, std::string> cases[] = {
        {0x0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},  // just below the surrogates
        {0xE000, "\xEE\x80\x80"},  // just above them
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [code, utf8] : cases) {
        // The text starts with a letter so that overwriting instead of appending would show.
        std::string text = "a";
        Platform::appendUtf8(text, code);
        EXPECT_EQ(text, "a" + utf8) << static_cast<unsigned>(code);
        EXPECT_TRUE(Platform::isWellFormedUtf8(text)) << static_cast<unsigned>(code);
        EXPECT_EQ(Platform::utf8SequenceLength(utf8), utf8.size()) << static_cast<unsigned>(code);
    }
}
