#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace TestSupport {

// Writes `samples` (interleaved) as a 16-bit PCM WAV file with the canonical
// 44-byte header, at any rate and channel count.
void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int rate = 16000,
              int channels = 1);

}  // namespace TestSupport
