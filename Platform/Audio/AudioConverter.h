#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace Platform {

// Turns a stream of float samples of any rate and channel count into one
// channel of signed 16-bit samples at `targetRate`: channels are averaged,
// the rate is changed by the speexdsp resampler, samples are rounded and
// clipped. The converter keeps its filter state from one call to the next, so
// a stream converted buffer by buffer sounds as if converted whole. One
// converter serves one stream on one thread at a time.
class AudioConverter {
public:
    // Throws AudioError when either format cannot be converted.
    AudioConverter(AudioFormat from, double targetRate);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    AudioFormat from() const { return from_; }
    double targetRate() const { return targetRate_; }

    // Converts `frames` interleaved input frames into at most `output.size()`
    // samples and returns how many were written. Input the output has no room
    // for is lost, so size the output at frames × ratio plus a margin.
    std::size_t convert(std::span<const float> input, std::size_t frames, std::span<std::int16_t> output);
    // The end of the stream: the samples still held in the resampler's filter.
    std::size_t flush(std::span<std::int16_t> output);
    // Converts a whole stream at once: exactly frames × ratio samples, rounded
    // down.
    std::vector<std::int16_t> convertAll(std::span<const float> input, std::size_t frames);

private:
    struct Resampler;
    AudioFormat from_;
    double targetRate_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
};

}  // namespace Platform
