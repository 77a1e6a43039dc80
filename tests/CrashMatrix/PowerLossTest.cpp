// The crash matrix's power loss takes back what a power loss may take, and
// only that: the helper's "files" mode makes changes synced and not (each
// fault a planted missing sync), the power goes, and each file is as the
// model says ext4 may leave it.

#include "Platform/Files/WholeFile.h"
#include "Platform/Process/RunProcess.h"
#include "ZorurAza/Storage/Database.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>

namespace TestSupport {
namespace {

namespace fs = std::filesystem;

TEST(PowerLoss, TakesBackWhatNoSyncMadeDurable) {
    TemporaryFolder run("power-loss");
    const auto folder = run.path() / "Notes Helper";
    Platform::LaunchOptions options;
    options.executable = CRASH_MATRIX_HELPER;
    options.arguments = {"files", run.path().string()};
    options.environment = {{"TAVO_CRASH_POWER", folder.string()}, {"TAVO_CRASH_ROOT", run.path().string()}};
    const auto result = Platform::runProcess(options);
    ASSERT_TRUE(result.status.signalled && result.status.code == SIGKILL) << result.errors;

    const struct {
        const char* file;
        std::optional<std::string> left;  // none: the file is gone
    } cases[] = {
        {"appended", "kept"},                     // an unsynced tail is cut
        {"overwritten", std::string(8192, 'a')},  // an unsynced page keeps its synced content
        {"cut", std::string(5000, 'c')},          // an unsynced truncation is undone
        {"replaced", ""},                         // renamed over, synced folder, unsynced data
        {"removed", "here"},                      // a removal not synced in its folder is undone
        {"synced", "second"},                     // synced file, synced folder: kept
        {"unnamed", std::nullopt},                // synced file, its folder not: gone
        {"moved", std::nullopt},                  // a rename not synced in its folder ...
        {".moved.tmp", "moved"},                  // ... is undone
        {".replaced.tmp", std::nullopt},          // its rename was synced
    };
    for (const auto& expected : cases)
        EXPECT_EQ(Platform::readWholeFile(folder / expected.file, Platform::FollowLinks::no, 1 << 20), expected.left)
            << expected.file;

    // A date: lost when set after the file's last sync, kept when set before it.
    const auto longAgo =
        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'000'000'000)));
    EXPECT_NE(fs::last_write_time(folder / "dated"), longAgo);
    EXPECT_EQ(fs::last_write_time(folder / "dated and synced"), longAgo);

    // SQLite's commits: kept with full syncs, lost with none.
    EXPECT_EQ(ZorurAza::Database((folder / "full.sqlite").string()).query("select x from t").size(), 1u);
    EXPECT_EQ(ZorurAza::Database((folder / "lowered.sqlite").string()).query("select x from t").size(), 0u);
    EXPECT_FALSE(fs::exists(run.path() / ".power-loss-graveyard"));
}

}  // namespace
}  // namespace TestSupport
