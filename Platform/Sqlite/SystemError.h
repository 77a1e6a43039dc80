#pragma once

#include "Platform/Sqlite/ForeignDatabase.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace Platform {

// A file call that failed on the way to a database, as the open's failure:
// "<what> <path>: <the system's text for error>".
inline ForeignDatabase::OpenError systemError(const std::string& what, const std::filesystem::path& path, int error) {
    return ForeignDatabase::OpenError(what + " " + path.string() + ": " + std::strerror(error));
}

// The same, for a call on the helper's own copy in its cache folder.
inline ForeignDatabase::CacheError cacheError(const std::string& what, const std::filesystem::path& path, int error) {
    return ForeignDatabase::CacheError(what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace Platform
