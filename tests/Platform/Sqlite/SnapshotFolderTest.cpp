#include "Platform/Sqlite/DatabaseSnapshots.h"
#include "Platform/Sqlite/ForeignDatabase.h"
#include "Platform/Sqlite/SnapshotFolder.h"
#include "tests/Support/DrivenChild.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <fcntl.h>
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

// Whether an exclusive lock on `file`, opened for writing, is refused as
// held: the lock as NFS keeps it, an fcntl lock on a file open for writing
// (where flock is emulated with one).
bool heldAgainstOthers(const fs::path& file) {
    const Platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw std::runtime_error("cannot open " + file.string());
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_SETLK, &whole) == 0) return false;
    return errno == EAGAIN || errno == EACCES;
}

// What in `place` is named like a snapshot folder.
std::vector<std::string> snapshotsIn(const fs::path& place) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(place))
        if (entry.path().filename().string().starts_with("snapshot-"))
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
    ASSERT_EQ(snapshotsIn(place).size(), 1u);
    EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(place.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string leftover = snapshotsIn(place).front();

    {
        // A copy being read now, by this process or another, is kept.
        const DatabaseSnapshot live(database, place);
        Platform::removeLeftoverSnapshots(place);
        ASSERT_EQ(snapshotsIn(place).size(), 1u) << "the leftover stayed, or a live copy went";
        EXPECT_NE(snapshotsIn(place).front(), leftover);
        EXPECT_TRUE(fs::exists(live.database()));
    }
    EXPECT_TRUE(snapshotsIn(place).empty());
    Platform::removeLeftoverSnapshots(folder / "never made");  // nothing to do, nothing made
    EXPECT_FALSE(fs::exists(folder / "never made"));
}

TEST(SnapshotFolderTest, TheSweepLeavesAnotherProcesssCopyAndLinksAlone) {
    TemporaryFolder folder{"snapshots"};
    const fs::path database = folder / "chat.db";
    const auto writer = databaseWithLog(database);
    const fs::path place = folder / "snapshots";

    // Another helper reading now, in a process of its own.
    TestSupport::DrivenChild holder(TAVO_SNAPSHOT_HOLDER, {database.string(), place.string()});
    ASSERT_TRUE(holder.waitForLine("held"));
    ASSERT_EQ(snapshotsIn(place).size(), 1u);
    const fs::path held = place / snapshotsIn(place).front();
    ASSERT_TRUE(fs::is_regular_file(held / "lock"));
    EXPECT_TRUE(heldAgainstOthers(held / "lock"));

    // Named like snapshots: a link to a folder that is no snapshot, and one
    // to the held copy; neither is followed, both stay, as does what they
    // point to. A folder with no lock is a reader killed before it made one.
    fs::create_directories(folder / "elsewhere");
    TestSupport::writeFile(folder / "elsewhere" / "keep", "mine");
    fs::create_directory_symlink(folder / "elsewhere", place / "snapshot-1-LinkAa");
    fs::create_directory_symlink(held, place / "snapshot-1-LinkBb");
    fs::create_directories(place / "snapshot-1-Killed");
    TestSupport::writeFile(place / "snapshot-1-Killed" / "database", "copied");

    Platform::removeLeftoverSnapshots(place);
    EXPECT_TRUE(fs::exists(held / "database")) << "another process's live copy was swept";
    EXPECT_TRUE(fs::is_symlink(place / "snapshot-1-LinkAa"));
    EXPECT_TRUE(fs::is_symlink(place / "snapshot-1-LinkBb"));
    EXPECT_EQ(TestSupport::readFile(folder / "elsewhere" / "keep"), "mine");
    EXPECT_FALSE(fs::exists(place / "snapshot-1-Killed"));
    {
        // Making a copy here sweeps the same way.
        const DatabaseSnapshot live(database, place);
        EXPECT_TRUE(fs::exists(held / "database"));
        EXPECT_TRUE(fs::is_symlink(place / "snapshot-1-LinkAa"));
    }

    // Once the other reader is killed its copy is a leftover like any other.
    holder.kill();
    EXPECT_FALSE(heldAgainstOthers(held / "lock"));
    Platform::removeLeftoverSnapshots(place);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::is_symlink(place / "snapshot-1-LinkAa"));
    EXPECT_TRUE(fs::exists(folder / "elsewhere" / "keep"));
}

TEST(SnapshotFolderTest, ACopyInThisProcessHoldsItsLockFile) {
    TemporaryFolder folder{"snapshots"};
    const fs::path database = folder / "chat.db";
    const auto writer = databaseWithLog(database);
    const DatabaseSnapshot live(database, folder / "snapshots");
    const fs::path lock = live.database().parent_path() / "lock";
    ASSERT_TRUE(fs::is_regular_file(lock));
    EXPECT_TRUE(heldAgainstOthers(lock));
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
    EXPECT_TRUE(snapshotsIn(folder / "cache" / "tavo-helper" / "snapshots").empty());

    // A cache folder that cannot be made: both fail, the probe as the read.
    TestSupport::writeFile(folder / "file", "");
    set("XDG_CACHE_HOME", (folder / "file").string());
    EXPECT_THROW(ForeignDatabase::openForProbe(database), ForeignDatabase::CacheError);
    EXPECT_THROW(ForeignDatabase::open(database), ForeignDatabase::CacheError);
}

TEST(SnapshotFolderTest, TheProbeFailsExactlyWhenTheReadWould) {
    TemporaryFolder folder{"snapshots"};
    const fs::path database = folder / "chat.db";
    const auto writer = databaseWithLog(database);
    struct Case {
        const char* name;
        void (*breakPlace)(const fs::path& place);
        bool fails;
    };
    const Case cases[] = {
        {"a place that can be used", [](const fs::path&) {}, false},
        {"a place that cannot be made",
         [](const fs::path& place) {
             fs::remove(place.parent_path());
             TestSupport::writeFile(place.parent_path(), "");
         },
         true},
        {"a place whose lock cannot be opened for writing",
         [](const fs::path& place) { fs::create_directories(fs::path(place) += ".lock"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder cache{"snapshots-cache"};
        const fs::path place = cache / "in" / "snapshots";
        fs::create_directories(cache / "in");
        c.breakPlace(place);
        DatabaseSnapshots snapshots(place);
        if (c.fails) {
            EXPECT_THROW(ForeignDatabase::openForProbe(database, snapshots), ForeignDatabase::CacheError);
            EXPECT_THROW(ForeignDatabase::open(database, snapshots), ForeignDatabase::CacheError);
        } else {
            EXPECT_NO_THROW(ForeignDatabase::openForProbe(database, snapshots));
            EXPECT_EQ(rows(ForeignDatabase::open(database, snapshots)), 2);
        }
    }
    // A database's own failure is no failure of the cache.
    TestSupport::writeFile(folder / "garbage.db", std::string(4096, 'x'));
    TestSupport::writeFile(folder / "garbage.db-wal", "");
    try {
        ForeignDatabase::open(folder / "garbage.db", *std::make_shared<DatabaseSnapshots>(folder / "snapshots"));
        ADD_FAILURE() << "a file that is no database opened";
    } catch (const ForeignDatabase::CacheError& error) {
        ADD_FAILURE() << "taken for the cache's failure: " << error.what();
    } catch (const ForeignDatabase::OpenError&) {
    }
}

}  // namespace
