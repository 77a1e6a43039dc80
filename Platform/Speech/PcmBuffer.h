#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Speech/PcmFormat.h"

namespace Platform {

// A buffer of interleaved frames in one format, with room for a fixed number
// of frames of which `frameLength` hold audio.
class PcmBuffer {
public:
    PcmBuffer(PcmFormat format, std::uint32_t frameCapacity);

    const PcmFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames);

    // Interleaved samples of the whole capacity; empty when the buffer's
    // samples are not of that type.
    std::span<float> floatSamples();
    std::span<const float> floatSamples() const;
    std::span<std::int16_t> int16Samples();
    std::span<const std::int16_t> int16Samples() const;
    // The raw storage of a buffer whose samples are of type `other`.
    std::span<std::byte> otherBytes() { return storage_; }
    std::span<const std::byte> otherBytes() const { return storage_; }

private:
    PcmFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<std::byte> storage_;
    std::vector<float> floats_;
    std::vector<std::int16_t> int16s_;
};

}  // namespace Platform
