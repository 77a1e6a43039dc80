#include "Platform/Defaults/FileDefaults.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <fstream>

namespace {

class FileDefaultsTest : public testing::Test {
protected:
    TestSupport::TemporaryFolder temporary{"tavo-defaults"};
    const std::filesystem::path& folder = temporary.path();
};

TEST_F(FileDefaultsTest, KeepsValuesAcrossRunsInAPrivateFile) {
    auto path = folder / "tavo-helper" / "defaults.json";
    {
        Platform::FileDefaults defaults(path);
        EXPECT_EQ(defaults.value("notes.handoff.follows"), std::nullopt);
        defaults.set("notes.handoff.follows", "person-1");
        defaults.set("runsJobs", false);
        defaults.set("count", 3);
        defaults.set("gone", "soon");
        defaults.remove("gone");
    }
    Platform::FileDefaults again(path);
    EXPECT_EQ(again.string("notes.handoff.follows"), "person-1");
    EXPECT_EQ(again.boolean("runsJobs"), false);
    EXPECT_EQ(again.integer("count"), 3);
    EXPECT_EQ(again.value("gone"), std::nullopt);
    EXPECT_EQ(again.string("count"), std::nullopt) << "a value of another type reads as none";

    struct stat file {};
    struct stat parent {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &parent), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(parent.st_mode & 0777, 0700u);
}

TEST_F(FileDefaultsTest, AnUnreadableFileStartsEmptyAndAWriteFailureKeepsTheValue) {
    std::ofstream(folder / "defaults.json") << "[1, 2";
    Platform::FileDefaults broken(folder / "defaults.json");
    EXPECT_EQ(broken.value("x"), std::nullopt);

    Platform::FileDefaults unwritable("/proc/no-such/defaults.json");
    unwritable.set("k", "v");
    EXPECT_EQ(unwritable.string("k"), "v");
}

// Reading and writing typed values needs no JSON at the caller; a value of
// another kind reads as none through a typed reader.
TEST_F(FileDefaultsTest, TypedValuesRoundTrip) {
    auto path = folder / "defaults.json";
    {
        Platform::FileDefaults defaults(path);
        defaults.setString("deviceID", "mac-1234abcd");
        defaults.setBoolean("signInPaused", true);
        defaults.setInteger("big", std::int64_t{1} << 40);
    }
    Platform::FileDefaults again(path);
    EXPECT_EQ(again.string("deviceID"), "mac-1234abcd");
    EXPECT_EQ(again.boolean("signInPaused"), true);
    EXPECT_EQ(again.integer("big"), std::int64_t{1} << 40);
    EXPECT_EQ(again.boolean("deviceID"), std::nullopt);
    EXPECT_EQ(again.integer("signInPaused"), std::nullopt);
}

// Neither a file that cannot be read nor a change that cannot be kept on
// disk fails the caller, but each leaves a line in the log; a file not made
// yet is no failure.
TEST_F(FileDefaultsTest, FailuresToReadOrKeepAreLogged) {
    TestSupport::LogCapture log;
    Platform::FileDefaults fresh(folder / "none-yet.json");
    EXPECT_TRUE(log.lines().empty());

    std::ofstream(folder / "broken.json") << "[1, 2";
    Platform::FileDefaults broken(folder / "broken.json");
    EXPECT_TRUE(log.contains("broken.json cannot be read")) << testing::PrintToString(log.lines());

    std::ofstream(folder / "in-the-way") << "a file where the folder belongs";
    Platform::FileDefaults blocked(folder / "in-the-way" / "defaults.json");
    blocked.setBoolean("runsJobs", false);
    EXPECT_EQ(blocked.boolean("runsJobs"), false);
    EXPECT_TRUE(log.contains("cannot keep the defaults")) << testing::PrintToString(log.lines());
}

TEST(FileDefaults, StandardPathFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/config-here", 1);
    EXPECT_EQ(Platform::FileDefaults::standardPath(), "/tmp/config-here/tavo-helper/defaults.json");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(Platform::FileDefaults::standardPath().parent_path().parent_path().filename(), ".config");
    if (saved) {
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(MemoryDefaults, SetsReadsAndRemoves) {
    Platform::MemoryDefaults defaults;
    defaults.set("a", "b");
    EXPECT_EQ(defaults.string("a"), "b");
    defaults.remove("a");
    EXPECT_EQ(defaults.value("a"), std::nullopt);
}

}  // namespace
