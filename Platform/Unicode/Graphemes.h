#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Platform {

// User-perceived characters (extended grapheme clusters): an emoji with its
// modifiers, a flag or a letter with combining marks counts once. Both take
// UTF-8 and throw UnicodeError for ill-formed input.

std::size_t countGraphemes(std::string_view text);

// The first `count` grapheme clusters of `text` (all of it when it has no more).
std::string prefixGraphemes(std::string_view text, std::size_t count);

}  // namespace Platform
