#pragma once

#include <sys/types.h>

#include <cstddef>

namespace Platform {

// Write all `size` bytes to `fd`, at its position or at `offset`, going on
// after short writes and interruptions. False when a write fails, with errno
// telling why.
bool writeAll(int fd, const void* data, std::size_t size);
bool writeAllAt(int fd, const void* data, std::size_t size, off_t offset);

}  // namespace Platform
