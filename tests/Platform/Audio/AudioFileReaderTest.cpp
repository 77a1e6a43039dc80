#include "Platform/Audio/AudioFileReader.h"

#include <gtest/gtest.h>

#include <fstream>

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
