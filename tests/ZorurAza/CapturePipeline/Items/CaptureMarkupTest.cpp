#include "ZorurAza/CapturePipeline/Items/CaptureMarkup.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using ZorurAza::CaptureMarkup;

namespace {

struct Case {
    std::string text;
    std::string expected;
};

void expectEach(const std::vector<Case>& cases, std::string (*apply)(std::string_view)) {
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(apply(text), expected) << "for: " << text;
}

}  // namespace

TEST(CaptureMarkupTest, WithoutMarksReplacesEachMarkByItsText) {
    expectEach(
        {
            {"[buy milk]{red}", "buy milk"},
            {"==soon=={amber}", "soon"},
            {"==soon==", "soon"},
            {"[==this==]{circle}", "this"},
            {"[==this==]{blue}", "this"},
            {"[== a==]{red}", " a"},  // read as a highlight in a span before as a span
            {"[a]{red} and [b]{ arrow to c}", "a and b"},
            {"[a]{circle", "a"},     // the closing brace of a circle or arrow is optional
            {"[a]{circle}}", "a}"},  // only the first closing brace belongs to the mark
            {"[a]{arrow2}", "a"},    // a digit after the word is not a letter
            {"a ==b== c", "a b c"},
            {"==a=={pink}", "a{pink}"},
            {"[[x]{red}", "[x"},
            {"  [a]{green}  \n", "  a  \n"},  // nothing trimmed
            {"[café ☕]{green} ==é==", "café ☕ é"},
        },
        CaptureMarkup::withoutMarks);
}

TEST(CaptureMarkupTest, WithoutMarksLeavesWhatIsNoMark) {
    for (const std::string text : {
             "[x]{redish}",  // no colour name
             "[x]{arrows}",  // a letter follows the word
             "[x]{purple}",  // no colour of the four
             "\\[x]{red}",   // escaped span
             "\\==x==",      // escaped highlight
             "== b ==",      // a highlight neither begins nor ends with white space
             "==b ==",       //
             "[a\nb]{red}",  // a span stays on its line
             "==a\nb==",     // so does a highlight
             "[a] {red}",    // the brace follows the bracket at once
             "[]{red}",      // a span holds at least one character
             "plain text",   //
         })
        EXPECT_EQ(CaptureMarkup::withoutMarks(text), text);
}

TEST(CaptureMarkupTest, StripMarkupDropsDrawingsUndoesEscapesAndTrims) {
    expectEach(
        {
            {"text\n```drawing\nM 0 0 L 10 10\n```\nmore", "text\nmore"},
            {"a\n  ```drawing \t\nx\n\t```  \nb", "a\nb"},    // fences compared trimmed
            {"a\n```drawing\nb\nc", "a"},                     // a block never closed runs to the end
            {"```drawing\n```drawing\nx\n```\nend", "end"},   // an opening fence inside a block
            {"```drawing\n````\nx\n```\ny", "y"},             // four accents do not close
            {"```drawingx\nkept", "```drawingx\nkept"},       // no fence
            {"a\n```\nb", "a\n```\nb"},                       // a closing fence outside a block
            {"a  \n\n  b", "a  \n\n  b"},                     // kept lines stay as they were
            {"\\[x]{red}", "[x]{red}"},                       // escapes undone after the marks
            {"\\==x== and \\[y]", "==x== and [y]"},           //
            {"\n\n  [a]{red} ==b== \n", "a b"},               // ends trimmed
            {"```drawing\nx\n```", ""},                       //
            {"[==\n```drawing\n==]{red}\n```\nz", "[==\nz"},  // blocks go before marks are read
        },
        CaptureMarkup::stripMarkup);
}

TEST(CaptureMarkupTest, ShowsMarkFindsASpansMarkAnywhere) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"[a]{red}", true},     {"x ]{ circle", true},  {"]{arrow2", true},    {"\\[a]{green}", true},
        {"[a]{redish}", false}, {"[a]{arrows}", false}, {"==a=={red}", false}, {"[a] {red}", false},
        {"plain", false},       {"]{red", false},       {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CaptureMarkup::showsMark(text), expected) << "for: " << text;
}

TEST(CaptureMarkupTest, IllFormedBytesReadAsReplacementCharacters) {
    EXPECT_EQ(CaptureMarkup::withoutMarks("[a\xff]{red}"), "a\xEF\xBF\xBD");
    EXPECT_EQ(CaptureMarkup::stripMarkup("\xC3 \n"), "\xEF\xBF\xBD");
    EXPECT_EQ(CaptureMarkup::trimmed(" \xED\xA0\x80 "), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(CaptureMarkup::showsMark("\xff]{red}"));
}

TEST(CaptureMarkupTest, TrimmedTakesUnicodeWhiteSpace) {
    EXPECT_EQ(CaptureMarkup::trimmed("\u00A0\u2028 \t\r\n a b \u3000\n"), "a b");
    EXPECT_EQ(CaptureMarkup::trimmed(" \n "), "");
}

TEST(CaptureMarkupTest, ThreadsShareTheCompiledExpressions) {
    std::vector<std::string> results(8);
    {
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&result] { result = CaptureMarkup::stripMarkup(" [a]{red} ==b== "); });
    }
    for (const auto& result : results)
        EXPECT_EQ(result, "a b");
}
