/*
 * Checks a trail file that holds one JSON object per line, is trimmed to a number of lines and is
 * read back as parsed rows. Tests append with fixed times and then look at rows() for the content
 * or at the raw file where the exact bytes matter. append() reports no failure to its caller, so a
 * refused event or a failed write is recognised by the file staying as it was.
 */
#include "ZorurAza/Devices/EventTrail.h"

#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <thread>

using nlohmann::json;
using ZorurAza::EventTrail;

namespace {

// Fixed times let the tests spell out the "at" text in full.
Platform::SystemTime at(int seconds) {
    return Platform::SystemTime(std::chrono::seconds(1709285400 + seconds));  // 2024-03-01T09:30:00Z
}

class EventTrailTest : public ::testing::Test {
protected:
    TestSupport::TemporaryFolder folder;
    // The logs folder is not made here, so the first append has to create it.
    std::filesystem::path file = folder / "logs" / "trail.jsonl";
};

// Five appends with a limit of 3 leave 3, 4 and 5, oldest first. With a limit of 1 each append
// replaces the line before.
TEST_F(EventTrailTest, KeepsTheNewestLinesUpToItsLimit) {
    EventTrail trail(file, 3);
    for (int i = 1; i <= 5; ++i)
        trail.append("handoff", {{"n", i}}, at(i));
    auto rows = trail.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["n"], 3);
    EXPECT_EQ(rows[1]["n"], 4);
    EXPECT_EQ(rows[2]["n"], 5);

    EventTrail one(folder / "one.jsonl", 1);
    one.append("a", json::object(), at(0));
    one.append("b", json::object(), at(1));
    ASSERT_EQ(one.rows().size(), 1u);
    EXPECT_EQ(one.rows()[0]["event"], "b");
}

// The trail's own "event" and "at" win over fields of the same name from the caller. The 999
// milliseconds are cut off, not rounded up, so the time stays at 09:30:00.
TEST_F(EventTrailTest, WritesSortedCompactLinesWithItsOwnEventAndTime) {
    EventTrail trail(file, 10);
    trail.append("sync", {{"capture", "c/1"}, {"event", "caller's"}, {"at", "caller's"}, {"ms", 1500}},
                 at(0) + std::chrono::milliseconds(999));
    EXPECT_EQ(TestSupport::readFile(file),
              "{\"at\":\"2024-03-01T09:30:00Z\",\"capture\":\"c\\/1\",\"event\":\"sync\",\"ms\":1500}\n");
    struct stat status {};
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(EventTrailTest, DropsAnEventJSONTextCannotHold) {
    EventTrail trail(file, 10);
    trail.append("first", json::object(), at(0));
    const std::string before = TestSupport::readFile(file);
    // nlohmann writes NaN and infinity as null, so without a check these events would be stored
    // with a changed value. The last entry is valid JSON but no object, so it has no place for the
    // trail's fields.
    const json invalid[] = {
        {{"when", json::binary({1, 2, 3})}},
        {{"ratio", std::numeric_limits<double>::quiet_NaN()}},
        {{"nested", {{"deep", std::numeric_limits<double>::infinity()}}}},
        {{"text", "\xff\xfe not UTF-8"}},
        json::array({1, 2}),
    };
    for (const auto& fields : invalid) {
        trail.append("bad", fields, at(1));
        EXPECT_EQ(TestSupport::readFile(file), before) << fields.type_name();
    }
}

// Reading skips the broken line, the blank one and the array, leaving two rows. Writing carries
// the broken line and the array over unchanged and drops only the blank one.
TEST_F(EventTrailTest, ADamagedLineIsSkippedOnReadingAndKeptOnWriting) {
    std::filesystem::create_directories(file.parent_path());
    TestSupport::writeFile(file, "{\"event\":\"a\"}\n{damaged\n\n[1,2]\n{\"event\":\"b\"}\n");
    EventTrail trail(file, 10);
    auto rows = trail.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["event"], "b");
    trail.append("c", json::object(), at(0));
    EXPECT_EQ(
        TestSupport::readFile(file),
        "{\"event\":\"a\"}\n{damaged\n[1,2]\n{\"event\":\"b\"}\n{\"at\":\"2024-03-01T09:30:00Z\",\"event\":\"c\"}\n");
}

TEST_F(EventTrailTest, AMissingFileHasNoRowsAndAnUnwritableOneStaysAsItWas) {
    EXPECT_TRUE(EventTrail(file, 3).rows().empty());
    // A folder in the file's place cannot be replaced: nothing is reported.
    std::filesystem::create_directories(file);
    EventTrail(file, 3).append("x", json::object(), at(0));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(EventTrailTest, InSupportLiesDirectlyInTheDataFolder) {
    auto trail = EventTrail::inSupport("trail.jsonl", 5, {{"XDG_DATA_HOME", (folder / "data").string()}});
    EXPECT_EQ(trail.url(), folder / "data" / "trail.jsonl");
    trail.append("x", json::object(), at(0));
    EXPECT_TRUE(std::filesystem::exists(folder / "data" / "trail.jsonl"));

    // A relative XDG_DATA_HOME is ignored, so the path falls back to .local/share under HOME.
    auto fromHome = EventTrail::inSupport("t", 5, {{"HOME", folder.path().string()}, {"XDG_DATA_HOME", "relative"}});
    EXPECT_EQ(fromHome.url(), folder / ".local" / "share" / "t");
}

// Four writers with 25 events each make 100, far below the limit, so a missing row can only be a
// lost append and not trimming.
TEST_F(EventTrailTest, ConcurrentAppendsThroughOneTrailLoseNothing) {
    EventTrail trail(file, 1000);
    {
        // The enclosing block ends the threads' lifetime: each jthread joins there, before the
        // rows are counted.
        std::vector<std::jthread> writers;
        for (int w = 0; w < 4; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < 25; ++i)
                    trail.append("e", {{"w", w}, {"i", i}}, at(i));
            });
    }
    EXPECT_EQ(trail.rows().size(), 100u);
}

}  // namespace
