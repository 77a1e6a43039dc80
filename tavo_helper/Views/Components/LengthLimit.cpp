#include "tavo_helper/Views/Components/LengthLimit.h"

#include "Platform/Unicode/Graphemes.h"

#include <algorithm>

namespace tavo_helper {

std::optional<std::string> cutToLimit(const std::string& text, std::optional<int> limit) {
    if (!limit) return std::nullopt;
    const auto most = static_cast<std::size_t>(std::max(0, *limit));
    // Cheap first: a text of no more bytes than the limit cannot be over it.
    if (text.size() <= most || Platform::countGraphemes(text) <= most) return std::nullopt;
    return Platform::prefixGraphemes(text, most);
}

}  // namespace tavo_helper
