/*
 * Checks the counting and cutting of text by grapheme cluster, what a reader sees as one
 * character, where one cluster may be several scalars and many bytes. Both functions throw on
 * ill-formed UTF-8 instead of guessing at boundaries.
 */
#include "Platform/Unicode/Graphemes.h"

#include "Platform/Unicode/UnicodeText.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {
const std::string flagFr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";              // regional indicators F R
const std::string thumbsDark = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBF";          // thumbs up + skin tone
const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
const std::string eAcute = "e\xCC\x81";                                     // e + combining acute
}  // namespace

TEST(Graphemes, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    // Regional indicators pair up from the left, so six in a row are three flags, not one long
    // cluster.
    const Case cases[] = {
        {"", 0},     {"abc", 3},  {eAcute + eAcute, 2}, {flagFr + flagFr + flagFr, 3}, {thumbsDark + "x", 2},
        {family, 1}, {"\r\n", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(countGraphemes(c.text), c.count) << c.text;
}

TEST(Graphemes, PrefixNeverSplitsACluster) {
    EXPECT_EQ(prefixGraphemes("abcdef", 3), "abc");
    EXPECT_EQ(prefixGraphemes("ab", 3), "ab");
    EXPECT_EQ(prefixGraphemes("abc", 0), "");
    EXPECT_EQ(prefixGraphemes(flagFr + flagFr + flagFr + flagFr, 3), flagFr + flagFr + flagFr);
    EXPECT_EQ(prefixGraphemes(eAcute + "x", 1), eAcute);
    // The joiner binds its two neighbours, so one cluster here is three scalars and eleven bytes.
    EXPECT_EQ(prefixGraphemes(family + thumbsDark, 1), family);
}

TEST(Graphemes, RejectsIllFormedText) {
    EXPECT_THROW(countGraphemes("a\xC3"), UnicodeError);
    EXPECT_THROW(prefixGraphemes("\xFF", 1), UnicodeError);
}
