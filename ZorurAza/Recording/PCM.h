#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace ZorurAza {

// The recording format: 16 kHz, one channel, signed 16-bit little-endian PCM
// behind the canonical 44-byte WAV header.
struct PCM {
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t headerBytes = 44;
    static constexpr std::int64_t bytesPerSecond = 32000;
    static constexpr std::int64_t bytesPerMillisecond = bytesPerSecond / 1000;
    // The largest data size the header can state without wrapping its RIFF
    // size field, in whole samples.
    static constexpr std::int64_t maxDataBytes = (0xFFFFFFFFLL - 36) & ~1LL;

    using Header = std::array<std::uint8_t, 44>;

    // The header for `dataBytes` sample bytes (the RIFF size wraps modulo 2^32).
    static Header header(std::uint32_t dataBytes);

    // Rewrites the header from the file's real size: a file shorter than a
    // header becomes an empty WAV, an odd trailing byte is cut. Returns the
    // duration in milliseconds. Like every open of a recording it follows no
    // link and opens regular files only (Platform::openOwnFile). Throws
    // std::system_error.
    static std::int64_t repair(const std::filesystem::path& file);

    // Whether the file holds at least one sample byte and all of them are 0;
    // false when it is missing. Throws std::system_error when something else
    // is in its place (a link, a FIFO, a device) or it cannot be read.
    static bool holdsOnlyZeros(const std::filesystem::path& file);
};

}  // namespace ZorurAza
