/*
 * Keeps the samples in one of three vectors, picked by the format's sample type, so the other
 * accessors give empty spans.
 */
#include "Platform/Speech/PcmBuffer.h"

#include <algorithm>

namespace Platform {

PcmBuffer::PcmBuffer(PcmFormat format, std::uint32_t frameCapacity) : format_(format), frameCapacity_(frameCapacity) {
    // Widened before multiplying, so that the product is not computed in 32 bits.
    std::size_t samples = std::size_t{frameCapacity} * format.channels;
    switch (format.sampleType) {
        case SampleType::float32:
            // Zero filling makes frames nobody has written yet read as silence.
            floats_.assign(samples, 0.0f);
            break;
        case SampleType::int16:
            int16s_.assign(samples, 0);
            break;
        case SampleType::other:
            storage_.assign(samples * format.bytesPerSample(), std::byte{0});
            break;
    }
}

void PcmBuffer::setFrameLength(std::uint32_t frames) { frameLength_ = std::min(frames, frameCapacity_); }

std::span<float> PcmBuffer::floatSamples() { return floats_; }
std::span<const float> PcmBuffer::floatSamples() const { return floats_; }
std::span<std::int16_t> PcmBuffer::int16Samples() { return int16s_; }
std::span<const std::int16_t> PcmBuffer::int16Samples() const { return int16s_; }

}  // namespace Platform
