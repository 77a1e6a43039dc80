/*
 * Feeds synthetic sines and short hand-written buffers to the converter, which turns interleaved
 * float frames into 16-bit mono. The tone tests generate audio with a known pitch and peak,
 * convert it block by block or in one call, and measure length, pitch and level on the output. The
 * short buffers pin down exact sample values for clipping and channel mixing, and the last test
 * covers formats that are refused.
 */
#include "Platform/Audio/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioError.h"

namespace {

using Platform::AudioConverter;
using Platform::AudioFormat;

// Interleaved `channels`-channel sine at `hz`, the same on every channel.
std::vector<float> sine(double rate, int channels, std::size_t frames, double hz, float amplitude) {
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        auto value = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(frame) / rate));
        for (int channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = value;
    }
    return samples;
}

// Upward zero crossings per second in samples at 16 kHz: the tone's pitch.
double pitch(const std::vector<std::int16_t>& samples, std::size_t skip) {
    int crossings = 0;
    // Starts one past skip because the loop looks back at i - 1. The samples must outnumber skip,
    // or the unsigned subtraction below wraps around.
    for (std::size_t i = skip + 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    }
    return crossings * 16000.0 / double(samples.size() - skip);
}

TEST(AudioConverter, Stereo48kBuffersBecome16kMonoBlocksOfAThirdTheLengthKeepingThePitch) {
    AudioConverter converter({48000, 2}, 16000);
    auto input = sine(48000, 2, 4096 * 12, 440, 0.5f);
    std::vector<std::int16_t> all;
    for (int buffer = 0; buffer < 12; ++buffer) {
        // Three input frames make one output sample, so 4096 frames give about 1365; the extra 64
        // leave room for a block that comes out longer.
        std::vector<std::int16_t> out(4096 / 3 + 64);
        // Offsets and lengths of the span count floats, two to a frame, while the separate
        // argument counts frames.
        auto written = converter.convert(std::span(input).subspan(buffer * 4096 * 2, 4096 * 2), 4096, out);
        EXPECT_NEAR(double(written), 1365.0, 64.0) << "buffer " << buffer;
        all.insert(all.end(), out.begin(), out.begin() + written);
    }
    EXPECT_NEAR(double(all.size()), 4096 * 12 / 3.0, 64.0);
    // The first 100 samples are left out, so the start of the stream does not affect pitch or
    // peak.
    EXPECT_NEAR(pitch(all, 100), 440.0, 5.0);
    auto peak = *std::max_element(all.begin() + 100, all.end());
    EXPECT_NEAR(peak, 0.5 * 32768, 600);
}

TEST(AudioConverter, SixteenKilohertzMonoPassesThroughSampleForSample) {
    AudioConverter converter({16000, 1}, 16000);
    std::vector<float> input{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 0.25f};
    std::vector<std::int16_t> out(input.size() + 64);
    ASSERT_EQ(converter.convert(input, input.size(), out), input.size());
    // Full scale is 32768, so 0.5 gives 16384 and 0.25 gives 8192. 1.0 would be 32768, one above
    // the 16-bit maximum, and is clamped to 32767; 2.0 and -2.0 clamp to the two limits instead of
    // wrapping.
    std::vector<std::int16_t> expected{0, 16384, -16384, 32767, -32768, 32767, -32768, 8192};
    EXPECT_EQ(std::vector(out.begin(), out.begin() + 8), expected);
}

TEST(AudioConverter, ChannelsAreAveraged) {
    AudioConverter converter({16000, 2}, 16000);
    // Three stereo frames: (0.5, -0.5) averages to 0, (0.5, 0) to 0.25 or 8192, and (0.25, 0.75)
    // to 0.5 or 16384.
    std::vector<float> input{0.5f, -0.5f, 0.5f, 0.0f, 0.25f, 0.75f};
    std::vector<std::int16_t> out(3);
    ASSERT_EQ(converter.convert(input, 3, out), 3u);
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 8192, 16384}));
}

TEST(AudioConverter, AWholeStreamGivesExactlyItsLengthAtTheNewRate) {
    for (double rate : {22050.0, 44100.0, 48000.0, 8000.0}) {
        AudioConverter converter({rate, 1}, 16000);
        // 1.5 s is a whole number of frames at these four rates, for instance 33075 at 22050 Hz,
        // so exactly 1.5 * 16000 = 24000 samples can be demanded.
        auto frames = static_cast<std::size_t>(rate * 1.5);
        auto out = converter.convertAll(sine(rate, 1, frames, 300, 0.3f), frames);
        EXPECT_EQ(out.size(), 24000u) << rate;
        // The end of the stream is in the output, not left in the filter.
        auto tail = std::vector(out.end() - 200, out.end());
        // 200 samples at 16 kHz span almost four periods of 300 Hz, so a complete tail must reach
        // close to the 0.3 peak, well over the 0.2 limit.
        EXPECT_GT(*std::max_element(tail.begin(), tail.end()), 0.2 * 32768) << rate;
    }
}

TEST(AudioConverter, RefusesFormatsWithoutARateOrChannels) {
    for (AudioFormat format : {AudioFormat{0, 1}, AudioFormat{48000, 0}, AudioFormat{-1, 2}}) {
        EXPECT_THROW(AudioConverter(format, 16000), Platform::AudioError);
    }
    EXPECT_THROW(AudioConverter({48000, 1}, 0), Platform::AudioError);
}

}  // namespace
