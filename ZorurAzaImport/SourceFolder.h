#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ZorurAzaImport {

// One Apple Notes folder as the reader lists it.
struct SourceFolder {
    std::string id;  // Apple Notes' object id
    std::string name;
    std::string path;  // the names from the top folder down, joined by "/"
    std::int64_t count = 0;
    std::optional<std::string> account;

    bool operator==(const SourceFolder&) const = default;
};

}  // namespace ZorurAzaImport

template <>
struct std::hash<ZorurAzaImport::SourceFolder> {
    std::size_t operator()(const ZorurAzaImport::SourceFolder& folder) const noexcept {
        std::size_t seed = 0;
        auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(std::hash<std::string>{}(folder.id));
        mix(std::hash<std::string>{}(folder.name));
        mix(std::hash<std::string>{}(folder.path));
        mix(std::hash<std::int64_t>{}(folder.count));
        mix(std::hash<std::optional<std::string>>{}(folder.account));
        return seed;
    }
};
