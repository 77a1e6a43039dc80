#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform {

// Text that is not well-formed UTF-8 (a stray continuation byte, a cut
// sequence, an over-long form or an encoded surrogate).
class UnicodeError : public std::runtime_error {
public:
    UnicodeError() : std::runtime_error("text is not well-formed utf-8") {}
};

// The rest take and give UTF-8 and throw UnicodeError for ill-formed input.

// Unicode normalisation form C (canonical decomposition, then canonical
// composition), so composed and decomposed spellings give the same bytes.
std::string normalizeNFC(std::string_view text);

// The text without white space and line breaks at either end: every code
// point with the Unicode White_Space property (the space separators, U+0009
// to U+000D, U+0085, U+2028 and U+2029).
std::string trimWhitespaceAndNewlines(std::string_view text);

// The same for text from outside that may not be UTF-8: well-formed text is
// trimmed as above, any other loses only its ASCII white space at either end
// (its bytes are left as they are). Never throws UnicodeError.
std::string trimWhitespaceAndNewlinesLeniently(std::string_view text);

// The number of Unicode scalars (code points), not bytes and not grapheme
// clusters.
std::size_t countScalars(std::string_view text);

// The start of `text` up to `count` scalars, cut between UTF-8 sequences,
// never inside one. Unlike the others it reads any bytes and never throws: a
// stray continuation byte stays with the scalar before it.
std::string_view prefixScalars(std::string_view text, std::size_t count);

}  // namespace Platform
