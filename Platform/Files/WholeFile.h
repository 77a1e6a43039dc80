#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace Platform {

// Whether the reader follows a symbolic link in the file's own place.
enum class FollowLinks { no, yes };

// The whole of a small regular file, as bytes in a string; none when the file
// is missing or cannot be read. Callers decide what "none" means for them
// (signed out, no entry, an error of their own).
//
// It never blocks on opening and reads regular files only: a FIFO, a device,
// a folder or (unless told to follow) a symbolic link is skipped with a log
// line. The helper's own files are never links; a file the person may have
// linked on purpose (a desktop entry) is read with FollowLinks::yes. A file
// that holds more than `limit` bytes reads as none, having read at most one
// byte more than the limit.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, FollowLinks follow = FollowLinks::no,
                                         std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace Platform
