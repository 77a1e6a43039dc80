#include "Platform/Sqlite/DatabaseSnapshots.h"
#include "Platform/Sqlite/ForeignDatabase.h"
#include "Platform/Sqlite/SnapshotFolder.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Platform::DatabaseSnapshot;
using Platform::DatabaseSnapshots;
using Platform::ForeignDatabase;
using TestSupport::TemporaryFolder;

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// A database in write-ahead-log mode whose last row is only in its log, kept
// there by the writer the caller holds.
std::unique_ptr<sqlite3, Closer> databaseWithLog(const fs::path& path) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) throw std::runtime_error("cannot make " + path.string());
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (sqlite3_exec(raw,
                     "pragma journal_mode = wal; create table t (x); insert into t values (1);"
                     "pragma wal_autocheckpoint = 0; insert into t values (2);",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(raw));
    return db;
}

std::int64_t rows(const ForeignDatabase& database) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database.handle(), "select count(*) from t", -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(database.message());
    const std::int64_t count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return count;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Sets environment variables for the test's life; the snapshots' place is
// read from the environment.
class EnvironmentTest : public ::testing::Test {
protected:
    ~EnvironmentTest() override {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SnapshotFolderTest, ACopyLeftByAKilledReaderGoesAndLiveOnesStay) {
    TemporaryFolder folder{"snapshots"};
    const fs::path database = folder / "chat.db";
    const auto writer = databaseWithLog(database);
    const fs::path place = folder / "cache" / "tavo-helper" / "snapshots";

    // A reader killed while its copy was open: the process ends without
    // removing anything.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto* left = new DatabaseSnapshot(database, place);
        ::_exit(fs::exists(left->database()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(namesIn(place).size(), 1u);
    EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(place.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string leftover = namesIn(place).front();

    {
        // A copy being read now, by this process or another, is kept.
        const DatabaseSnapshot live(database, place);
        Platform::removeLeftoverSnapshots(place);
        ASSERT_EQ(namesIn(place).size(), 1u) << "the leftover stayed, or a live copy went";
        EXPECT_NE(namesIn(place).front(), leftover);
        EXPECT_TRUE(fs::exists(live.database()));
    }
    EXPECT_TRUE(fs::is_empty(place));
    Platform::removeLeftoverSnapshots(folder / "never made");  // nothing to do, nothing made
    EXPECT_FALSE(fs::exists(folder / "never made"));
}

TEST(SnapshotFolderTest, MakingACopySweepsLeftoversFirst) {
    TemporaryFolder folder{"snapshots"};
    const fs::path database = folder / "chat.db";
    const auto writer = databaseWithLog(database);
    const fs::path place = folder / "snapshots";
    fs::create_directories(place / "snapshot-AbCdEf");  // as a killed run leaves it
    TestSupport::writeFile(place / "snapshot-AbCdEf" / "database", "copied");
    DatabaseSnapshots snapshots(place);
    EXPECT_EQ(rows(ForeignDatabase::open(database, snapshots)), 2);
    EXPECT_FALSE(fs::exists(place / "snapshot-AbCdEf"));
}

TEST_F(EnvironmentTest, CopiesGoToTheCacheFolderWhateverTheTemporaryFolder) {
    TemporaryFolder folder{"snapshots"};
    const fs::path database = folder / "chat.db";
    const auto writer = databaseWithLog(database);
    set("HOME", (folder / "home").string());
    set("XDG_CACHE_HOME", "relative");  // ignored, as the XDG rules say
    EXPECT_EQ(Platform::snapshotsFolder(), folder / "home" / ".cache" / "tavo-helper" / "snapshots");
    set("XDG_CACHE_HOME", (folder / "cache").string());
    EXPECT_EQ(Platform::snapshotsFolder(), folder / "cache" / "tavo-helper" / "snapshots");

    // A temporary folder that cannot be written: probe and read both work.
    set("TMPDIR", (folder / "missing").string());
    EXPECT_NO_THROW(ForeignDatabase::openForProbe(database));
    EXPECT_EQ(rows(ForeignDatabase::open(database)), 2);
    EXPECT_TRUE(fs::is_empty(folder / "cache" / "tavo-helper" / "snapshots"));

    // A cache folder that cannot be made: both fail, the probe as the read.
    TestSupport::writeFile(folder / "file", "");
    set("XDG_CACHE_HOME", (folder / "file").string());
    EXPECT_THROW(ForeignDatabase::openForProbe(database), ForeignDatabase::OpenError);
    EXPECT_THROW(ForeignDatabase::open(database), ForeignDatabase::OpenError);
}

}  // namespace
