#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavo_helper {

// One Apple Notes folder as the reader gives it.
struct SourceFolder {
    std::string id;
    std::string name;
    std::string path;  // the names from the top folder down, joined by "/"
    std::int64_t count = 0;
    std::optional<std::string> account;

    bool operator==(const SourceFolder&) const = default;
};

}  // namespace tavo_helper
