#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ZorurAza::StockPhrases {

// The number of stock phrases ("thanks for watching", "thank you", "thanks",
// "bye bye", "bye", "you") that make up the whole text, matched greedily
// word by word in that order; none when the text has no words or a word
// starts no phrase. Words are runs of letters, marks, decimal digits and
// "'", lower-cased.
std::optional<std::size_t> count(std::string_view text);

}  // namespace ZorurAza::StockPhrases
