/*
 * Feeds PcmBuffers to an AudioConverter, handing it interleaved floats and collecting mono 16-bit
 * samples. A refused pair of formats makes the factory return null, whereas a buffer of the wrong
 * format makes a conversion throw. One instance serves one stream, because filter state carries
 * over between calls.
 */
#include "Platform/Speech/PcmConverter.h"

#include <cmath>

#include "Platform/Audio/AudioConverter.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/SampleScale.h"

namespace Platform {

PcmConverter::PcmConverter(PcmFormat from, PcmFormat to, std::unique_ptr<AudioConverter> converter)
    : from_(from), to_(to), converter_(std::move(converter)) {}

// Defined here because deleting the AudioConverter needs its full type, which the header only
// declares.
PcmConverter::~PcmConverter() = default;

std::unique_ptr<PcmConverter> PcmConverter::make(const PcmFormat& from, const PcmFormat& to) {
    bool readable = from.sampleType != SampleType::other && from.channels > 0;
    bool writable = to.sampleType == SampleType::int16 && to.channels == 1;
    if (!readable || !writable || !std::isfinite(from.sampleRate) || !std::isfinite(to.sampleRate)) return nullptr;
    try {
        auto converter = std::make_unique<AudioConverter>(AudioFormat{from.sampleRate, static_cast<int>(from.channels)},
                                                          to.sampleRate);
        return std::unique_ptr<PcmConverter>(new PcmConverter(from, to, std::move(converter)));
    } catch (const AudioError&) {
        return nullptr;
    }
}

void PcmConverter::convert(const PcmBuffer* input, Input inputEnd, PcmBuffer& output) {
    if (output.format() != to_) throw AudioError("the output buffer is not in the converter's format");
    if (input != nullptr && input->format() != from_) throw AudioError("the input is not in the converter's format");
    auto out = output.int16Samples();
    std::size_t written = 0;
    if (input != nullptr && input->frameLength() > 0) {
        std::size_t samples = std::size_t{input->frameLength()} * from_.channels;
        std::span<const float> floats;
        if (from_.sampleType == SampleType::float32) {
            floats = input->floatSamples().first(samples);
        } else {
            // The scratch vector is a member so that later calls can reuse its allocation.
            floats_.resize(samples);
            auto ints = input->int16Samples();
            for (std::size_t i = 0; i < samples; ++i)
                floats_[i] = floatSample(ints[i]);
            floats = floats_;
        }
        written = converter_->convert(floats, input->frameLength(), out);
    }
    // The tail goes right behind the frames just converted, or to the front when there was no
    // input. The output is mono, so samples count as frames: 480 converted and 20 flushed set a
    // length of 500.
    if (inputEnd == Input::ended) written += converter_->flush(out.subspan(written));
    output.setFrameLength(static_cast<std::uint32_t>(written));
}

}  // namespace Platform
