#include "Platform/Audio/AudioFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "Platform/Audio/AudioError.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace {

using Platform::AudioFileReader;

// A short FLAC whose header claims `channels` channels and 2^36 - 1 frames
// (at 8 channels of floats, 2 TB) while its one frame holds 320 samples of
// one channel.
std::filesystem::path lyingFlac(const std::filesystem::path& folder, const std::string& name, unsigned channels) {
    const auto path = folder / (name + ".flac");
    TestSupport::runToolOrThrow(
        {"sox", "-V1", "-n", "-r", "16000", "-c", "1", "-b", "16", path.string(), "synth", "0.02", "sine", "300"});
    auto bytes = TestSupport::readFile(path);
    // After "fLaC" and the block header, the stream info's bytes 10 to 17
    // hold the rate (20 bits), channels - 1 (3), bits - 1 (5) and the frame
    // count (36).
    std::uint64_t packed = 0;
    for (std::size_t i = 18; i < 26; ++i)
        packed = packed << 8 | static_cast<unsigned char>(bytes.at(i));
    packed &= ~((std::uint64_t{7} << 41) | ((std::uint64_t{1} << 36) - 1));
    packed |= std::uint64_t{channels - 1} << 41 | ((std::uint64_t{1} << 36) - 1);
    for (std::size_t i = 26; i-- > 18; packed >>= 8)
        bytes[i] = static_cast<char>(packed & 0xff);
    TestSupport::writeFile(path, bytes);
    return path;
}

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

// The header's frame count is not taken on trust: room grows with what
// decodes, so a claim far beyond the file neither exhausts memory nor
// yields more than the file holds, and a stream that cannot decode fails.
TEST(AudioFileReader, AFrameCountBeyondTheFileIsNotTakenOnTrust) {
    TestSupport::TemporaryFolder folder;
    AudioFileReader oneChannel(lyingFlac(folder.path(), "one", 1));
    EXPECT_EQ(oneChannel.frames(), (std::size_t{1} << 36) - 1);
    auto samples = oneChannel.readAll();
    EXPECT_EQ(samples.size(), 320u);
    EXPECT_EQ(oneChannel.position(), 320u);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.1f);

    AudioFileReader eightChannels(lyingFlac(folder.path(), "eight", 8));
    EXPECT_EQ(eightChannels.format().channels, 8);
    try {
        eightChannels.readAll();
        FAIL() << "a stream that does not match its header read";
    } catch (const Platform::AudioError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot read eight.flac"), std::string::npos) << error.what();
    }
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
