#pragma once

#include "Platform/Files/UniqueFd.h"

#include <sys/types.h>

#include <filesystem>

namespace Platform {

// Opens a file in one of the helper's own folders by the one rule for them:
// no symbolic link is followed, the open never blocks (a FIFO or a device
// in the file's place is refused, not waited on), and only a regular file
// is kept open. `flags` are open(2)'s; O_TRUNC cuts the file only once it
// is known to be a regular file. The descriptor is blocking again when
// returned. Throws std::system_error: ELOOP for a link, EINVAL for a file
// that is not regular, else what open(2) gave (ENOENT for none).
UniqueFd openOwnFile(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Throws std::system_error unless `folder` is a folder itself (not a link
// to one) that belongs to this user: ENOTDIR for a link or a file in its
// place, EPERM for another user's folder, else what lstat(2) gave.
void requireOwnFolder(const std::filesystem::path& folder);

}  // namespace Platform
