#pragma once

#include <cstdint>
#include <filesystem>

namespace ZorurAza {

// Writes the first `untilMs` milliseconds of a recording as a new WAV file at
// `destination` (replacing one there), streaming in blocks of at most 1 MiB.
// The copy is built under a temporary name beside the destination and renamed
// into place only when whole, so the destination never holds a part of it.
// Throws std::system_error; the destination is then unchanged.
void trimmedCopy(const std::filesystem::path& source, std::int64_t untilMs, const std::filesystem::path& destination);

}  // namespace ZorurAza
