#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Platform {

// Float samples in [-1, 1] and signed 16-bit samples, one scale for both
// ways: 1.0 is 32768, rounded to the nearest and clipped to the 16-bit range.
inline std::int16_t int16Sample(float value) {
    const float scaled = std::nearbyint(value * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

inline float floatSample(std::int16_t value) { return static_cast<float>(value) / 32768.0f; }

}  // namespace Platform
