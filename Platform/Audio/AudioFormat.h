#pragma once

#include <cstddef>
#include <span>

namespace Platform {

// The shape of a stream of 32-bit float samples, interleaved by channel.
// A sample rate of 0 means there is no usable stream.
struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;

    bool operator==(const AudioFormat&) const = default;
};

// One buffer of an input stream: `frames` frames of `format.channels`
// interleaved float samples in [-1, 1]. Valid only during the call it is
// handed to.
struct AudioBuffer {
    AudioFormat format;
    std::span<const float> samples;
    std::size_t frames = 0;
};

}  // namespace Platform
