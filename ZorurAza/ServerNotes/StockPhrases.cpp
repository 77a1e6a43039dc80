/*
 * Decides whether a text consists of nothing but stock phrases and how many there are. The text is
 * lower-cased and cut into words first, then the phrase list is matched against the words from
 * left to right. One word that fits no phrase makes the whole answer none, so ordinary speech
 * containing "thanks" is not counted.
 */
#include "ZorurAza/ServerNotes/StockPhrases.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <string>
#include <vector>

namespace ZorurAza::StockPhrases {
namespace {

using Phrase = std::vector<std::string_view>;

const std::vector<Phrase>& phrases() {
    // A longer phrase stands before the shorter one it begins with, because the first match wins.
    // With "bye" ahead of "bye bye", the text "bye bye" would count 2 instead of 1.
    static const std::vector<Phrase> list = {
        {"thanks", "for", "watching"}, {"thank", "you"}, {"thanks"}, {"bye", "bye"}, {"bye"}, {"you"},
    };
    return list;
}

bool isWordCharacter(UChar32 c) {
    // Marks count as word characters so that a letter followed by a combining accent stays in one
    // word.
    return c == '\'' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

std::vector<std::string> words(std::string_view text) {
    // Ill-formed UTF-8 becomes U+FFFD, which splits like any symbol.
    icu::UnicodeString lowered =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine: Turkish rules would turn the
    // "I" of "WATCHING" into a dotless letter and miss the phrase.
    lowered.toLower(icu::Locale::getRoot());
    std::vector<std::string> result;
    icu::UnicodeString word;
    const auto flush = [&] {
        if (word.isEmpty()) return;
        std::string utf8;
        word.toUTF8String(utf8);
        result.push_back(std::move(utf8));
        word.remove();
    };
    for (int32_t i = 0; i < lowered.length(); i = lowered.moveIndex32(i, 1)) {
        const UChar32 c = lowered.char32At(i);
        if (isWordCharacter(c)) {
            word.append(c);
        } else {
            flush();
        }
    }
    // A text that ends in a word has no separator after it to flush that word.
    flush();
    return result;
}

}  // namespace

std::optional<std::size_t> count(std::string_view text) {
    const auto list = words(text);
    if (list.empty()) return std::nullopt;
    std::size_t at = 0;
    std::size_t found = 0;
    while (at < list.size()) {
        const Phrase* match = nullptr;
        for (const auto& phrase : phrases()) {
            // Keeps list[at + k] within bounds near the end of the text.
            if (at + phrase.size() > list.size()) continue;
            bool equal = true;
            for (std::size_t k = 0; k < phrase.size() && equal; ++k)
                equal = list[at + k] == phrase[k];
            if (equal) {
                match = &phrase;
                break;
            }
        }
        if (!match) return std::nullopt;
        // "Thank you. Bye bye, bye!" moves on by 2, 2 and 1 words and returns 3.
        at += match->size();
        ++found;
    }
    return found;
}

}  // namespace ZorurAza::StockPhrases
