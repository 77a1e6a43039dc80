/*
 * Loops over write and pwrite until no bytes remain, advancing by what each call accepted.
 */
#include "Platform/Files/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace Platform {

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // If 4 of 10 bytes were taken, the next call starts at byte 4 with 6 left.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeAllAt(int fd, const void* data, std::size_t size, off_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        // pwrite leaves the descriptor's position alone, so the offset is advanced here.
        offset += written;
    }
    return true;
}

}  // namespace Platform
