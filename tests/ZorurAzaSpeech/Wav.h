#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ZorurAzaSpeech::testing {

// A 16-bit PCM WAV file with any rate and channel count.
inline void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int rate = 16000,
                     int channels = 1) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto put16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<std::uint16_t>(channels));
    put32(static_cast<std::uint32_t>(rate));
    put32(static_cast<std::uint32_t>(rate * channels * 2));
    put16(static_cast<std::uint16_t>(channels * 2));
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (auto s : samples)
        put16(static_cast<std::uint16_t>(s));
}

// Seconds of one-channel audio at `rate`, silent but for the first sample
// of second i, which carries the value i (far below any floor), so that a
// chunk tells which second it is; a loud second adds a 440 Hz tone of the
// given amplitude (0 to 1), which is 0 at every second's first sample.
inline std::vector<std::int16_t> seconds(int count, const std::vector<int>& loud, double amplitude = 0.3,
                                         int rate = 16000) {
    std::vector<std::int16_t> samples;
    for (int second = 0; second < count; ++second) {
        bool isLoud = std::find(loud.begin(), loud.end(), second) != loud.end();
        for (int i = 0; i < rate; ++i) {
            double tone = isLoud ? amplitude * 32767.0 * std::sin(2 * M_PI * 440.0 * i / rate) : 0.0;
            samples.push_back(static_cast<std::int16_t>((i == 0 ? second : 0) + std::lround(tone)));
        }
    }
    return samples;
}

}  // namespace ZorurAzaSpeech::testing
