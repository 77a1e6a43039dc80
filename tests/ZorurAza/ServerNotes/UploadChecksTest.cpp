/*
 * Checks the upload helpers that need neither a server nor a store: reading a duplicate answer,
 * reading a part number from a name, cutting a file into parts and writing the manifest. Most
 * cases are tables or values at a boundary. Parts count from 1, and sizes are 64-bit, so the
 * largest value is used to show that the arithmetic does not overflow.
 */
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"

#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using ZorurAza::AudioParts;
using ZorurAza::CaptureUpload;

// Both halves must fit: a status of 400 or 409, and a body with the expected wording. A 409 with a
// lower-case "duplicate" does not count, nor does the right word under 500 or 200.
TEST(UploadChecks, DuplicateAnswers) {
    const struct {
        int status;
        std::string_view body;
        bool duplicate;
    } cases[] = {
        {409, R"({"message":"The resource already exists"})", true},
        {400, R"({"error":"Duplicate"})", true},
        {409, "duplicate", false},
        {500, "Duplicate", false},
        {400, "", false},
        {200, "Duplicate", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureUpload::isDuplicateUpload({c.status, Platform::toBytes(c.body)}), c.duplicate)
            << c.status << " " << c.body;
    }
}

// The name must end in a complete part suffix, with digits in both places. The last suffix wins,
// so part-1-of-2.part-3-of-4 gives 3. The number is not compared with the total, and one too large
// for 64 bits gives no number.
TEST(UploadChecks, PartNumbers) {
    const struct {
        std::string_view name;
        std::optional<std::int64_t> number;
    } cases[] = {
        {"c.sealed.part-2-of-5", 2},
        {"c.sealed.part-02-of-5", 2},
        {"c.sealed.part-2-of-5.tmp", std::nullopt},
        {"c.sealed.part-2-of-", std::nullopt},
        {"c.sealed.part--of-5", std::nullopt},
        {"c.sealed", std::nullopt},
        {"c.part-1-of-2.part-3-of-4", 3},
        {"c.part-99999999999999999999-of-1", std::nullopt},
        {"c.part-9223372036854775807-of-1", 9223372036854775807},
        {".part-7-of-8", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureUpload::partNumber(c.name), c.number) << c.name;
}

TEST(AudioPartsLayout, NamesCountsAndParts) {
    EXPECT_EQ(AudioParts::partName("b", 1, 3), "b.part-1-of-3");
    EXPECT_EQ(AudioParts::partName("b", 10, 12), "b.part-10-of-12");
    // A file of exactly one part's size stays whole; one byte more makes two parts.
    EXPECT_FALSE(AudioParts::parted(8388608, 8388608));
    EXPECT_TRUE(AudioParts::parted(8388609, 8388608));
    // An empty file still counts as one part.
    EXPECT_EQ(AudioParts::partCount(0, 8388608), 1);
    EXPECT_EQ(AudioParts::partCount(8388608, 8388608), 1);
    EXPECT_EQ(AudioParts::partCount(8388609, 8388608), 2);
    // Rounding up by adding to the size before dividing would overflow here.
    EXPECT_EQ(AudioParts::partCount(std::numeric_limits<std::int64_t>::max(), 1),
              std::numeric_limits<std::int64_t>::max());

    TestSupport::TemporaryFolder folder;
    const auto file = folder / "a.wav";
    std::ofstream(file, std::ios::binary) << "0123456789";
    // Ten bytes in parts of four are "0123", "4567" and "89". Part 4 would begin at byte 12, past
    // the end, and is empty.
    EXPECT_EQ(Platform::toString(AudioParts::readPart(file, 1, 4)), "0123");
    EXPECT_EQ(Platform::toString(AudioParts::readPart(file, 3, 4)), "89");
    EXPECT_EQ(Platform::toString(AudioParts::readPart(file, 4, 4)), "");
    // The offset of this part does not fit in 64 bits, so it must be recognised as past the end
    // without being computed.
    EXPECT_EQ(Platform::toString(AudioParts::readPart(file, std::numeric_limits<std::int64_t>::max(), 4)), "");
    EXPECT_THROW(AudioParts::readPart(folder / "missing.wav", 1, 4), std::system_error);
    EXPECT_EQ(AudioParts::fileSHA256(file, 3), "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882");
}

TEST(AudioPartsLayout, ManifestByteForByte) {
    const std::vector<AudioParts::Part> parts = {
        {"c.sealed.part-1-of-2", 8388608, std::string(64, 'a')},
        {"c.sealed.part-2-of-2", 1, std::string(64, 'b')},
    };
    // The keys stand in alphabetical order at both levels, without spaces, while the parts keep
    // the order of the list. The total of 8388609 is the two part sizes, 8388608 and 1, together.
    const auto manifest = AudioParts::manifestJSON(8388609, std::string(64, 'f'), "audio/wav", parts);
    EXPECT_EQ(Platform::toString(manifest),
              R"({"format":"notes-parts","parts":[{"name":"c.sealed.part-1-of-2","sha256":")" + std::string(64, 'a') +
                  R"(","size":8388608},{"name":"c.sealed.part-2-of-2","sha256":")" + std::string(64, 'b') +
                  R"(","size":1}],"sha256":")" + std::string(64, 'f') +
                  R"(","size":8388609,"type":"audio/wav","version":1})");
}

}  // namespace
