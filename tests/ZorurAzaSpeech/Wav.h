#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Support/WavFile.h"

namespace TestSupport {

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

}  // namespace TestSupport
