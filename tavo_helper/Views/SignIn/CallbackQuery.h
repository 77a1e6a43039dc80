#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo_helper {

// One query item of an address: its name and, when it has an "=", its value,
// both percent-decoded ("+" stays "+").
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const QueryItem&) const = default;
};

// The query items of `address` in their order (none before a "?", nothing
// after a "#"); none at all when the address does not parse: a broken
// percent escape, or a space or control character anywhere.
std::optional<std::vector<QueryItem>> callbackQueryItems(std::string_view address);

// `text` fit for one log line: ill-formed UTF-8 repaired, and every control
// character (C0, DEL, C1, the line and paragraph separators) a space.
std::string withoutControls(std::string_view text);

}  // namespace tavo_helper
