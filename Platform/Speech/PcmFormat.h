#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// How the samples of an audio buffer are stored. `other` stands for any
// layout the speech code does not read sample by sample (24- or 32-bit
// integers, say).
enum class SampleType { float32, int16, other };

// An interleaved PCM layout: rate, channels and sample type.
struct PcmFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    SampleType sampleType = SampleType::int16;

    std::uint32_t bytesPerSample() const;
    // "1 ch, 16000 Hz, Int16"
    std::string description() const;

    friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

}  // namespace Platform
