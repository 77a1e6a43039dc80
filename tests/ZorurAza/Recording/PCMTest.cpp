/*
 * Checks the 44-byte WAV header, the repair that rebuilds it from a file's real size, and the test
 * for an all-zero recording. Files are built byte by byte from the header under test plus a
 * counting pattern, so a header may state a size that differs from the data behind it. Repaired
 * files are compared byte for byte and then read by soxi, which judges them independently of this
 * code.
 */
#include "ZorurAza/Recording/PCM.h"

#include "RecordingFixture.h"

#include <system_error>

using namespace ZorurAza;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> headerBytes(std::uint32_t dataBytes) {
    const auto header = PCM::header(dataBytes);
    return {header.begin(), header.end()};
}

// The stated size and the real number of data bytes are separate, to imitate a recording cut off
// before its header was brought up to date. Data bytes count up from fill and wrap at 256, so a
// shifted or lost byte shows.
std::vector<std::uint8_t> wavFile(std::uint32_t statedBytes, std::size_t dataBytes, std::uint8_t fill) {
    auto bytes = headerBytes(statedBytes);
    for (std::size_t i = 0; i < dataBytes; ++i)
        bytes.push_back(static_cast<std::uint8_t>(fill + i));
    return bytes;
}

using PCMRepairTest = RecordingFixture;
using PCMZerosTest = RecordingFixture;

}  // namespace

TEST(PCMTest, HeaderIsTheCanonicalFortyFourBytes) {
    const std::vector<std::uint8_t> expected{
        'R',  'I',  'F',  'F',  0x24, 0x7D, 0x00, 0x00,  // 32000 + 36
        'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',   //
        0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,  // 16, PCM, one channel
        0x80, 0x3E, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x00,  // 16000 Hz, 32000 bytes a second
        0x02, 0x00, 0x10, 0x00, 'd',  'a',  't',  'a',   // 2 bytes a frame, 16 bits
        0x00, 0x7D, 0x00, 0x00};                         // 32000
    EXPECT_EQ(headerBytes(32000), expected);

    const auto empty = headerBytes(0);
    EXPECT_EQ(read32(empty, 4), 36u);
    EXPECT_EQ(read32(empty, 40), 0u);

    // The RIFF size wraps within 36 bytes of the 32-bit limit.
    const auto nearLimit = headerBytes(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 36 is 0x100000014, of which 32 bits keep 0x14. The data size itself still fits
    // and is stored unchanged.
    EXPECT_EQ(read32(nearLimit, 4), 0x14u);
    EXPECT_EQ(read32(nearLimit, 40), 0xFFFFFFF0u);
    EXPECT_EQ(PCM::bytesPerSecond, PCM::sampleRate * 2);
}

TEST_F(PCMRepairTest, RewritesTheHeaderFromTheRealSize) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> contents;
        std::size_t sizeAfter;
        std::uint32_t dataBytes;
        std::int64_t durationMs;
    };
    // Anything shorter than 44 bytes becomes a bare header. From there on the data size is what
    // follows byte 44, rounded down to whole 2-byte samples: 33 bytes give 32, so the file ends at
    // 76 and lasts 32 / 32 = 1 ms. The size stated in the old header plays no part, whether too
    // small (0) or too large (500000).
    const std::vector<Case> cases{
        {"empty file", {}, 44, 0, 0},
        {"10 bytes", std::vector<std::uint8_t>(10, 0xAB), 44, 0, 0},
        {"43 bytes", std::vector<std::uint8_t>(43, 0xAB), 44, 0, 0},
        {"bare header", wavFile(999, 0, 0), 44, 0, 0},
        {"half a sample", wavFile(0, 1, 7), 44, 0, 0},
        {"odd size cut", wavFile(0, 33, 7), 76, 32, 1},
        {"even size", wavFile(0, 32, 7), 76, 32, 1},
        {"never rewritten", wavFile(0, 96000, 3), 96044, 96000, 3000},
        {"stale larger size", wavFile(500000, 64, 9), 108, 64, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = root / "r.wav";
        writeBytes(file, c.contents);
        EXPECT_EQ(PCM::repair(file), c.durationMs);
        const auto after = readBytes(file);
        ASSERT_EQ(after.size(), c.sizeAfter);
        const auto expectedHeader = headerBytes(c.dataBytes);
        EXPECT_TRUE(std::equal(expectedHeader.begin(), expectedHeader.end(), after.begin()));
        // The samples that reached the disk are kept as they were.
        if (c.contents.size() >= 44) {
            // The range runs over the repaired file, so a dropped odd byte is not compared.
            EXPECT_TRUE(std::equal(after.begin() + 44, after.end(), c.contents.begin() + 44));
        }
        expectSoxReads(file, c.dataBytes / 2);
    }
}

TEST_F(PCMRepairTest, MissingFileThrowsTheFileSystemsError) {
    try {
        PCM::repair(root / "missing.wav");
        FAIL() << "repair of a missing file succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // Repair must not create the file it was asked to mend.
    EXPECT_FALSE(fs::exists(root / "missing.wav"));
}

TEST_F(PCMZerosTest, TrueOnlyForAtLeastOneSampleByteAllZero) {
    const auto file = root / "z.wav";
    // A missing file answers false here, where repair throws.
    EXPECT_FALSE(PCM::holdsOnlyZeros(file)) << "missing file";

    writeBytes(file, headerBytes(0));
    EXPECT_FALSE(PCM::holdsOnlyZeros(file)) << "header only";

    writeBytes(file, std::vector<std::uint8_t>(30, 0));
    EXPECT_FALSE(PCM::holdsOnlyZeros(file)) << "shorter than a header";

    auto silent = headerBytes(0);
    // 100000 zero bytes do not fit in one 64 KiB block, so the answer has to hold over more than
    // one read.
    silent.resize(44 + 100000, 0);
    writeBytes(file, silent);
    EXPECT_TRUE(PCM::holdsOnlyZeros(file));

    // One non-zero byte anywhere after the header, in the first block, across
    // the 64 KiB block boundary or at the very end, is enough.
    for (std::size_t at : {std::size_t{44}, std::size_t{44 + 65535}, std::size_t{44 + 65536}, silent.size() - 1}) {
        auto loud = silent;
        loud[at] = 1;
        writeBytes(file, loud);
        EXPECT_FALSE(PCM::holdsOnlyZeros(file)) << "non-zero byte at " << at;
    }
}
