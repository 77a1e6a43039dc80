#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

// The whole of a small file, as bytes in a string; none when the file is
// missing or cannot be read. Callers decide what "none" means for them
// (signed out, no entry, an error of their own).
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace Platform
