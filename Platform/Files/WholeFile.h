#pragma once

#include <cstddef>
#include <filesystem>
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
// linked on purpose (a desktop entry) is read with FollowLinks::yes.
//
// Every caller names the largest file it takes: a file that holds more than
// `limit` bytes reads as none with a log line, having read at most one byte
// more than the limit. Nothing is allocated for the size a file claims, so a
// huge sparse file costs no more than a small one.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, FollowLinks follow, std::size_t limit);

// The same for `name`, a plain name in the folder open as `folder`: the file
// is reached from that handle, so that no link on the way to the folder is
// looked up again.
std::optional<std::string> readWholeFileAt(int folder, const std::filesystem::path& name, FollowLinks follow,
                                           std::size_t limit);

}  // namespace Platform
