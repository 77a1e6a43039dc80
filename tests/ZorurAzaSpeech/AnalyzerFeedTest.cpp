/*
 * Checks how SpeechLeg cuts a recording into one-second chunks, decides which of them are worth
 * analysing and converts them to the analyser's format. The fixture writes samples to a WAV file,
 * runs feedAnalyzer over it and collects the buffers passed to the callback, so a test can compare
 * them by second, length or format. The last tests call the level measurements behind the gate
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/Speech/PcmFileReader.h"
#include "Wav.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "ZorurAzaSpeech/SpeechLegError.h"
#include "tests/Support/TemporaryFolder.h"

namespace ZorurAzaSpeech {
namespace {

using Platform::PcmBuffer;
using Platform::PcmFormat;
using Platform::SampleType;
using TestSupport::seconds;
using TestSupport::writeWav;

const PcmFormat native{16000, 1, SampleType::int16};

// Each test gets its own temporary folder. folder_ is declared before dir_ because dir_ is
// initialised from it.
class AnalyzerFeedTest : public ::testing::Test {
protected:
    // The buffers the gated feed hands over for a recording in the
    // analyser's own format.
    std::vector<PcmBuffer> feed(const std::vector<std::int16_t>& samples, float floor = 0.0005f,
                                PcmFormat format = native, int rate = 16000) {
        auto path = dir_ / "feed.wav";
        writeWav(path, samples, rate);
        Platform::PcmFileReader file(path);
        std::vector<PcmBuffer> handed;
        SpeechLeg::feedAnalyzer(
            file, format, true, [&](PcmBuffer buffer) { handed.push_back(std::move(buffer)); }, floor);
        return handed;
    }

    // Which seconds were handed over, by their first sample.
    static std::vector<int> secondsOf(const std::vector<PcmBuffer>& handed) {
        // This relies on the seconds() helper putting each second's index in its first sample. It
        // works for int16 buffers at the recording's own rate, since conversion would change that
        // sample, and an empty buffer would be read out of bounds.
        std::vector<int> found;
        for (const auto& buffer : handed)
            found.push_back(buffer.int16Samples()[0]);
        return found;
    }

    TestSupport::TemporaryFolder folder_{"speech"};
    std::filesystem::path dir_ = folder_.path();
};

// A second is kept when it or a direct neighbour is loud. Loud 5 to 7 gives 4 to 8; loud 2 and 4
// gives 1 to 5, with 3 kept as a neighbour of both. When no second is loud, the first is still
// handed over, so the analyser gets some input.
TEST_F(AnalyzerFeedTest, handsOverLoudSecondsWithOneSecondOnEitherSide) {
    struct Case {
        const char* title;
        int count;
        std::vector<int> loud;
        float floor;
        std::vector<int> handed;
    };
    std::vector<int> all(20);
    for (int i = 0; i < 20; ++i)
        all[i] = i;
    for (const auto& c : std::vector<Case>{
             {"nothing loud: only the first second", 20, {}, 0.0005f, {0}},
             {"loud 5 to 7 of 20", 20, {5, 6, 7}, 0.0005f, {4, 5, 6, 7, 8}},
             {"a quiet second between two loud ones is kept", 20, {2, 4}, 0.0005f, {1, 2, 3, 4, 5}},
             {"loud at both ends", 20, {0, 19}, 0.0005f, {0, 1, 18, 19}},
             {"a floor of 0 keeps everything", 20, {}, 0.0f, all},
             {"a negative floor keeps everything", 20, {}, -1.0f, all},
             {"one quiet second", 1, {}, 0.0005f, {0}},
             {"one loud second", 1, {0}, 0.0005f, {0}},
         }) {
        auto handed = feed(seconds(c.count, c.loud), c.floor);
        EXPECT_EQ(secondsOf(handed), c.handed) << c.title;
        for (const auto& buffer : handed)
            EXPECT_EQ(buffer.frameLength(), 16000u) << c.title;
    }
}

// A level of 3 / 32768, about 0.0001, is below the floor, yet the only chunk is kept as the first
// one. It stays 8000 frames long and is not padded to a full second.
TEST_F(AnalyzerFeedTest, aShortRecordingIsHandedOverWhole) {
    std::vector<std::int16_t> half(8000, 3);
    auto handed = feed(half);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].frameLength(), 8000u);
}

TEST_F(AnalyzerFeedTest, loudIsByRmsOrByPeak) {
    // Quiet seconds of value 0, one second with a single spike: its RMS is
    // far below the floor, so only the peak (against 4 x floor) decides.
    auto withSpike = [](std::int16_t spike) {
        std::vector<std::int16_t> samples(5 * 16000, 0);
        samples[2 * 16000 + 100] = spike;
        return samples;
    };
    // 0.0021 rounds up to 69 / 32768, just over the peak limit of 4 x 0.0005 = 0.002. Below,
    // 0.0019 is cut to 62 / 32768 and stays under it.
    auto peakLoud = feed(withSpike(static_cast<std::int16_t>(std::ceil(0.0021 * 32768))));
    EXPECT_EQ(peakLoud.size(), 3u);  // seconds 1 to 3
    auto peakQuiet = feed(withSpike(static_cast<std::int16_t>(0.0019 * 32768)));
    EXPECT_EQ(peakQuiet.size(), 1u);  // only the first second

    // A steady level just above and just below the floor.
    auto steady = [](double level) {
        // Cut to whole samples the levels are 19 / 32768 = 0.00058 and 13 / 32768 = 0.0004. Both
        // peaks are far below 0.002, so here the RMS alone decides.
        std::vector<std::int16_t> samples(5 * 16000, 0);
        for (int i = 2 * 16000; i < 3 * 16000; ++i)
            samples[i] = static_cast<std::int16_t>(level * 32768);
        return samples;
    };
    EXPECT_EQ(feed(steady(0.0006)).size(), 3u);
    EXPECT_EQ(feed(steady(0.0004)).size(), 1u);
}

TEST_F(AnalyzerFeedTest, convertsToTheAnalysersFormatAndDrainsTheConverter) {
    // An 8 kHz recording: each chunk is converted, and after the last kept
    // chunk (not the file's last) the converter's tail comes on its own.
    auto samples = seconds(20, {5, 6, 7}, 0.3, 8000);
    auto handed = feed(samples, 0.0005f, native, 8000);
    // Seconds 4 to 8 make five buffers and the drain makes the sixth. Without the drain the frames
    // still held by the converter would be missing from the total.
    ASSERT_EQ(handed.size(), 6u);
    std::uint32_t total = 0;
    for (const auto& buffer : handed) {
        EXPECT_EQ(buffer.format(), native);
        total += buffer.frameLength();
    }
    EXPECT_LT(handed.back().frameLength(), 1024u);  // the drain
    EXPECT_NEAR(total, 5 * 16000, 64);

    // When the last chunk is kept it carries the end itself: no drain.
    auto endLoud = feed(seconds(4, {3}, 0.3, 8000), 0.0005f, native, 8000);
    // Seconds 2 and 3 are kept, and 3 is the file's last.
    EXPECT_EQ(endLoud.size(), 2u);
    // Nothing loud: the first second, with the end.
    EXPECT_EQ(feed(seconds(4, {}, 0.3, 8000), 0.0005f, native, 8000).size(), 1u);
}

// One-channel Int16 to two-channel Float32 has no converter here; the error names both formats in
// full.
TEST_F(AnalyzerFeedTest, failsWhenNoConverterExists) {
    PcmFormat stereoFloat{16000, 2, SampleType::float32};
    try {
        feed(seconds(2, {0}), 0.0005f, stereoFloat);
        FAIL() << "no error";
    } catch (const SpeechLegError& error) {
        EXPECT_EQ(error.code, 2);
        EXPECT_STREQ(error.what(), "cannot convert 1 ch, 16000 Hz, Int16 to 2 ch, 16000 Hz, Float32");
    }
}

TEST_F(AnalyzerFeedTest, theUngatedFeedHandsOverEverything) {
    auto path = dir_ / "all.wav";
    auto samples = seconds(3, {});
    // 48000 - 4000 = 44000 samples, which makes two full seconds and a rest of 12000. With the
    // gate on, the floor of 0.5 would drop all but the first second; the false argument turns the
    // gate off.
    samples.resize(samples.size() - 4000);
    writeWav(path, samples);
    Platform::PcmFileReader file(path);
    std::vector<std::uint32_t> frames;
    SpeechLeg::feedAnalyzer(
        file, native, false, [&](PcmBuffer buffer) { frames.push_back(buffer.frameLength()); }, 0.5f);
    EXPECT_EQ(frames, (std::vector<std::uint32_t>{16000, 16000, 12000}));
}

TEST_F(AnalyzerFeedTest, levelsReadTheFirstChannel) {
    // Room for 10 frames but a frame length of 0: the level is zero, not the result of a division
    // by zero.
    PcmBuffer empty(native, 10);
    EXPECT_EQ(SpeechLeg::bufferLevel(empty), (SpeechLeg::Level{0, 0}));

    PcmBuffer stereo({16000, 2, SampleType::int16}, 2);
    stereo.setFrameLength(2);
    auto s = stereo.int16Samples();
    s[0] = 16384, s[1] = 32767, s[2] = -16384, s[3] = 32767;  // left at 0.5, right loud
    EXPECT_EQ(SpeechLeg::bufferLevel(stereo), (SpeechLeg::Level{0.5f, 0.5f}));

    PcmBuffer floats({16000, 1, SampleType::float32}, 4);
    floats.setFrameLength(2);
    floats.floatSamples()[0] = 0.3f;
    floats.floatSamples()[1] = -0.4f;
    auto level = SpeechLeg::bufferLevel(floats);
    // The mean square is (0.09 + 0.16) / 2 = 0.125, so the RMS is about 0.354. The peak is the
    // largest absolute value, here from the negative sample.
    EXPECT_FLOAT_EQ(level.rms, std::sqrt((0.09f + 0.16f) / 2));
    EXPECT_FLOAT_EQ(level.peak, 0.4f);

    // Samples of a type that cannot be measured count as full level, so the gate keeps them.
    PcmBuffer other({16000, 1, SampleType::other}, 4);
    other.setFrameLength(4);
    EXPECT_EQ(SpeechLeg::bufferLevel(other), (SpeechLeg::Level{1.0f, 1.0f}));
}

TEST_F(AnalyzerFeedTest, loudestSecondIsTheLargestOneSecondRms) {
    EXPECT_EQ(SpeechLeg::loudestSecond(dir_ / "missing.wav"), 0.0f);
    writeWav(dir_ / "empty.wav", {});
    EXPECT_EQ(SpeechLeg::loudestSecond(dir_ / "empty.wav"), 0.0f);
    writeWav(dir_ / "tones.wav", seconds(6, {1, 4}, 0.2));
    EXPECT_NEAR(SpeechLeg::loudestSecond(dir_ / "tones.wav"), 0.2 / std::sqrt(2.0), 0.002);
}

}  // namespace
}  // namespace ZorurAzaSpeech
