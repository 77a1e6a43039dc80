#pragma once

#include <optional>
#include <string>

namespace tavo_helper {

// The text cut to its first `limit` user-perceived characters when it has
// more; nothing when it fits or there is no limit. Takes and gives UTF-8.
std::optional<std::string> cutToLimit(const std::string& text, std::optional<int> limit);

}  // namespace tavo_helper
