/*
 * Turns interleaved float audio into mono 16-bit samples at another rate. `convert` averages the
 * channels of each frame, resamples when the rates differ, and scales the result. The resampler
 * keeps its state between calls, so a stream can be fed in pieces, in order, with `flush` after
 * the last one to bring out the tail. `convertAll` does both for one whole clip.
 */
#include "Platform/Audio/AudioConverter.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/SampleScale.h"

namespace Platform {

namespace {

// Quality 4 is speexdsp's own default: transparent for speech at a small
// fraction of a core.
constexpr int resamplerQuality = 4;
constexpr std::uint32_t chunkFrames = 8192;

}  // namespace

struct AudioConverter::Resampler {
    SpeexResamplerState* state = nullptr;
    ~Resampler() {
        if (state) speex_resampler_destroy(state);
    }
};

AudioConverter::AudioConverter(AudioFormat from, double targetRate) : from_(from), targetRate_(targetRate) {
    // Written as negated comparisons so that NaN is refused too; the upper bound keeps the rounded
    // rates within 32 bits.
    if (!(from.sampleRate > 0) || from.channels <= 0 || !(targetRate > 0) || from.sampleRate > 1e6 ||
        targetRate > 1e6) {
        throw AudioError("no converter between these formats");
    }
    auto inRate = static_cast<std::uint32_t>(std::lround(from.sampleRate));
    auto outRate = static_cast<std::uint32_t>(std::lround(targetRate));
    // Compared after rounding: 44100.2 and 44100 need no resampler.
    if (inRate != outRate) {
        resampler_ = std::make_unique<Resampler>();
        int error = 0;
        // One channel, since `convert` mixes down before it resamples.
        resampler_->state = speex_resampler_init(1, inRate, outRate, resamplerQuality, &error);
        if (!resampler_->state) throw AudioError("no converter between these formats");
        // Starts the output with the first input sample rather than with the
        // filter's delay of silence.
        speex_resampler_skip_zeros(resampler_->state);
    }
}

// Defined here, where `Resampler` is a complete type, as destroying it through its unique_ptr
// needs.
AudioConverter::~AudioConverter() = default;

std::size_t AudioConverter::convert(std::span<const float> input, std::size_t frames, std::span<std::int16_t> output) {
    auto channels = static_cast<std::size_t>(from_.channels);
    // Never reads past the input: 10 stereo samples hold 5 frames, whatever `frames` says.
    frames = std::min(frames, input.size() / channels);
    mono_.resize(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* at = input.data() + frame * channels;
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel)
            sum += at[channel];
        mono_[frame] = sum / static_cast<float>(channels);
    }
    if (!resampler_) {
        auto count = std::min(frames, output.size());
        for (std::size_t i = 0; i < count; ++i)
            output[i] = int16Sample(mono_[i]);
        return count;
    }
    resampled_.resize(output.size());
    std::size_t consumed = 0;
    std::size_t written = 0;
    // Input left over when the output is full is not kept for the next call.
    while (consumed < frames && written < output.size()) {
        auto inLength = static_cast<spx_uint32_t>(std::min<std::size_t>(frames - consumed, chunkFrames));
        auto outLength = static_cast<spx_uint32_t>(std::min<std::size_t>(output.size() - written, chunkFrames));
        // Both lengths go in as the room available and come back as the frames used and written.
        speex_resampler_process_float(resampler_->state, 0, mono_.data() + consumed, &inLength,
                                      resampled_.data() + written, &outLength);
        // Without progress on either side the loop would never end.
        if (inLength == 0 && outLength == 0) break;
        consumed += inLength;
        written += outLength;
    }
    for (std::size_t i = 0; i < written; ++i)
        output[i] = int16Sample(resampled_[i]);
    return written;
}

std::size_t AudioConverter::flush(std::span<std::int16_t> output) {
    if (!resampler_) return 0;
    auto latency = static_cast<std::size_t>(speex_resampler_get_input_latency(resampler_->state));
    // Silence as long as the filter's delay pushes out the last real samples; it is interleaved
    // like real input because it goes through `convert`.
    std::vector<float> zeros(latency * static_cast<std::size_t>(from_.channels), 0.0f);
    return convert(zeros, latency, output);
}

std::vector<std::int16_t> AudioConverter::convertAll(std::span<const float> input, std::size_t frames) {
    // 48000 frames from 48 kHz to 16 kHz give 16000; the spare 1024 leave room for the tail, and
    // the excess is cut below.
    auto expected = static_cast<std::size_t>(static_cast<double>(frames) * targetRate_ / from_.sampleRate);
    std::vector<std::int16_t> output(expected + 1024);
    auto written = convert(input, frames, output);
    written += flush(std::span(output).subspan(written));
    output.resize(std::min(written, expected));
    return output;
}

}  // namespace Platform
