/*
 * Checks that the start of a recording can be copied up to a given millisecond into a WAV of its
 * own. Sources come from the real writer or are laid out by hand to look cut off, and copies are
 * compared with the source bytes and read by soxi. Failures must leave the destination folder as
 * it was.
 */
#include "ZorurAza/Recording/TrimmedCopy.h"

#include "RecordingFixture.h"
#include "ZorurAza/Recording/PCM.h"
#include "ZorurAza/Recording/PCMWriter.h"

#include <system_error>

using namespace ZorurAza;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

class TrimmedCopyTest : public RecordingFixture {
protected:
    // A finished recording of `ms` milliseconds whose samples count up.
    fs::path recording(std::int64_t ms) {
        // The name is fixed, so a second call in one test replaces the first recording. The
        // failure test also relies on it to find the source again.
        const auto file = root / "source.wav";
        PCMWriter writer(file, 16000);
        // 16000 samples a second are 16 per millisecond.
        std::vector<std::int16_t> samples(static_cast<std::size_t>(ms * 16));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(i);
        writer.append(samples);
        writer.finish();
        return file;
    }

    std::vector<fs::path> folderEntries(const fs::path& folder) {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(folder))
            entries.push_back(entry.path().filename());
        // Directory iteration has no defined order; sorting makes the comparison stable.
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

}  // namespace

TEST_F(TrimmedCopyTest, CopiesTheFirstMillisecondsWithACorrectHeader) {
    const auto source = recording(3000);
    const auto sourceBytes = readBytes(source);
    struct Case {
        std::int64_t untilMs;
        std::int64_t samples;
    };
    // Negative times count as zero and times past the end give the whole source: 3000 * 16 = 48000
    // samples. The largest 64-bit value would overflow if multiplied by 32 bytes per millisecond
    // before being limited.
    for (const Case c : {Case{1000, 16000}, Case{0, 0}, Case{-5, 0}, Case{1, 16}, Case{3000, 48000}, Case{10000, 48000},
                         Case{std::numeric_limits<std::int64_t>::max(), 48000}}) {
        SCOPED_TRACE(c.untilMs);
        const auto copy = root / "copy.wav";
        trimmedCopy(source, c.untilMs, copy);
        const auto bytes = readBytes(copy);
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(44 + c.samples * 2));
        EXPECT_EQ(read32(bytes, 40), c.samples * 2);
        EXPECT_TRUE(std::equal(bytes.begin() + 44, bytes.end(), sourceBytes.begin() + 44));
        expectSoxReads(copy, c.samples);
    }
}

TEST_F(TrimmedCopyTest, TruncatedSourceGivesWholeSamplesOnly) {
    const auto source = root / "cut.wav";
    // The header states 0 bytes while 101 follow, so the copy has to go by the real size. One
    // second would allow 32000 bytes; 100 of the 101 form whole samples, which makes 50.
    auto bytes = std::vector<std::uint8_t>(44 + 101, 5);  // header never rewritten, half a sample at the end
    const auto header = PCM::header(0);
    std::copy(header.begin(), header.end(), bytes.begin());
    writeBytes(source, bytes);
    const auto copy = root / "copy.wav";
    trimmedCopy(source, 1000, copy);
    EXPECT_EQ(readBytes(copy).size(), 44u + 100u);
    expectSoxReads(copy, 50);
}

TEST_F(TrimmedCopyTest, AFailedCopyLeavesTheEarlierCopyAndNoPartialFile) {
    fs::create_directories(root / "speech");
    const auto copy = root / "speech" / "a.wav";
    trimmedCopy(recording(2000), 1000, copy);
    // Kept to prove that the failures below leave an existing copy unchanged.
    const auto earlier = readBytes(copy);

    // A source that opens but cannot be read fails mid-copy.
    fs::create_directories(root / "unreadable");
    EXPECT_THROW(trimmedCopy(root / "unreadable", 1000, copy), std::system_error);
    EXPECT_THROW(trimmedCopy(root / "missing.wav", 1000, copy), std::system_error);
    EXPECT_EQ(readBytes(copy), earlier);
    // A temporary file left beside the copy would show up as a second entry.
    EXPECT_EQ(folderEntries(root / "speech"), std::vector<fs::path>{"a.wav"});

    // The source exists here, so the error comes from the destination, whose missing folder is not
    // created.
    EXPECT_THROW(trimmedCopy(root / "source.wav", 1000, root / "no-folder" / "a.wav"), std::system_error);
}
