/*
 * Trims both ends by Unicode's rules, or byte by byte when the text can't be decoded.
 */
#include "tavo_helper/Model/Trimmed.h"

#include "Platform/Unicode/UnicodeText.h"

namespace tavo_helper {

std::string trimmed(std::string_view text) {
    try {
        return Platform::trimWhitespaceAndNewlines(text);
    } catch (const Platform::UnicodeError&) {
        const auto first = text.find_first_not_of(" \t\n\r\v\f");
        if (first == std::string_view::npos) return {};
        const auto last = text.find_last_not_of(" \t\n\r\v\f");
        // For " ab\n", first is 1 and last is 2, so 2 bytes are kept.
        return std::string(text.substr(first, last - first + 1));
    }
}

}  // namespace tavo_helper
