#include "Platform/Audio/AudioFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "Platform/Audio/AudioError.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace {

using Platform::AudioFileReader;

TEST(AudioFileReader, ReadsTheFormatAndEverySample) {
    TestSupport::TemporaryFolder folder;
    auto path = TestSupport::speech(folder.path(), "stereo", 1.0, 44100, 2);
    AudioFileReader reader(path);
    EXPECT_EQ(reader.format(), (Platform::AudioFormat{44100, 2}));
    auto samples = reader.readAll();
    EXPECT_EQ(samples.size(), reader.frames() * 2);
    EXPECT_GT(reader.frames(), 44100u * 5);
    auto loudest = *std::max_element(samples.begin(), samples.end());
    EXPECT_GT(loudest, 0.1f);
    EXPECT_LE(loudest, 1.0f);
}

// Stretches of frames, as floats or as the file's own 16-bit samples, add up
// to what one whole read gives, and the position follows them.
TEST(AudioFileReader, ReadsAStretchAtATime) {
    TestSupport::TemporaryFolder folder;
    auto path = TestSupport::zeros(folder.path(), "zeros", 0.25, 8000);
    auto whole = AudioFileReader(TestSupport::speech(folder.path(), "stereo", 0, 8000, 2)).readAll();

    AudioFileReader floats(folder.path() / "stereo.wav");
    EXPECT_TRUE(floats.sixteenBit());
    std::vector<float> stretch(1000 * 2), joined;
    // No more frames than the buffer holds, however many are asked for.
    while (auto got = floats.read(stretch, 5000)) {
        EXPECT_LE(got, 1000u);
        joined.insert(joined.end(), stretch.begin(), stretch.begin() + static_cast<std::ptrdiff_t>(got * 2));
        EXPECT_EQ(floats.position(), joined.size() / 2);
    }
    EXPECT_EQ(joined, whole);

    AudioFileReader shorts(path);
    std::vector<std::int16_t> samples(4000, 7);
    EXPECT_EQ(shorts.read(samples, 300), 300u);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[300], 7);
    EXPECT_EQ(shorts.read(samples, 4000), 1700u);
    EXPECT_EQ(shorts.read(samples, 4000), 0u);
    EXPECT_EQ(shorts.position(), 2000u);
}

TEST(AudioFileReader, AMissingOrNonAudioFileFailsNamingTheFile) {
    TestSupport::TemporaryFolder folder;
    std::ofstream(folder.path() / "notes.txt") << "not a sound at all";
    for (auto name : {"missing.wav", "notes.txt"}) {
        try {
            AudioFileReader reader(folder.path() / name);
            FAIL() << name;
        } catch (const Platform::AudioError& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
}

}  // namespace
