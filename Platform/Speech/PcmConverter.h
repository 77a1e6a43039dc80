#pragma once

#include <memory>
#include <vector>

#include "Platform/Speech/PcmBuffer.h"

namespace Platform {

class AudioConverter;

// Converts a stream of PCM buffers from one format into another, keeping its
// filter state between calls: 16-bit or float samples of any rate and
// channel count into one channel of 16-bit samples at any rate.
class PcmConverter {
public:
    // None when no conversion exists between the two formats.
    static std::unique_ptr<PcmConverter> make(const PcmFormat& from, const PcmFormat& to);
    ~PcmConverter();

    const PcmFormat& from() const { return from_; }
    const PcmFormat& to() const { return to_; }

    // Whether more input follows this call's; at the end the converter also
    // gives out what its filter still holds.
    enum class Input { continues, ended };

    // Converts the input's frames (none: no input) into `output` from its
    // start, and at the end of input also what the converter still holds;
    // sets the output's frame length. Throws AudioError.
    void convert(const PcmBuffer* input, Input inputEnd, PcmBuffer& output);

private:
    PcmConverter(PcmFormat from, PcmFormat to, std::unique_ptr<AudioConverter> converter);

    PcmFormat from_, to_;
    std::unique_ptr<AudioConverter> converter_;
    std::vector<float> floats_;
};

}  // namespace Platform
