/*
 * Makes stores in a temporary folder, alters or spoils them from outside, and checks both what
 * opening them throws and which trouble that failure is read as. A test gets a closed store file
 * from keptStore, changes it, and hands it to openingFailure, which turns the throw into an
 * exception pointer. captureStoreTrouble then sorts that pointer together with the free room on
 * the disk, where it is known. The store has to be closed before its file is changed, copied or
 * compared, because the tests work on the file's bytes and not through the connection.
 */
#include "StoreFixture.h"

#include "ZorurAza/Capture/CaptureStoreTrouble.h"
#include "ZorurAza/Storage/SQLiteError.h"
#include "tests/Support/RunTool.h"

#include <sqlite3.h>

#include <cerrno>
#include <system_error>

using namespace TestSupport;
using namespace ZorurAza;

namespace {

namespace fs = std::filesystem;

// Reads the whole file unformatted. A file that cannot be opened gives an empty string and no
// error.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreTrouble : public StoreFixture {
protected:
    // A store of this version holding one capture, closed.
    fs::path keptStore() {
        const auto file = root / "store.sqlite";
        open();
        insertCapture("kept", "recorded", 10);
        // The store goes before its connection. Once the last connection is closed, SQLite has
        // folded a write-ahead log, if there was one, into the main file, so the bytes read from
        // that file alone hold the capture. The null `db` also makes the next open() connect
        // afresh.
        store.reset();
        db.reset();
        return file;
    }

    // What opening `file` as the helper opens its store throws.
    std::exception_ptr openingFailure(const fs::path& file) {
        try {
            // Opening the database and building the store both stand inside the try, so a throw
            // from either counts. The store is a temporary and is gone at the end of this line.
            CaptureStore(CaptureStore::openDatabase(file), root / "Audio");
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
};

// A newer helper's store (a column this version does not know, or a higher
// schema version) is never migrated or written: a newer helper keeps its
// notes there.
TEST_F(StoreTrouble, AStoreANewerHelperWroteIsLeftAsItWas) {
    const struct {
        const char* name;
        const char* change;
        const char* says;
    } cases[] = {
        {"a column", "alter table capture add column mood text not null default 'calm'", "\"mood\""},
        {"a version", "pragma user_version = 3", "schema version is 3"},
    };
    for (const auto& [name, change, says] : cases) {
        SCOPED_TRACE(name);
        const auto file = keptStore();
        // The command-line tool makes the change in a process of its own, so the store's code has
        // no part in it. The bytes are read after the change, so a difference found later comes
        // from opening the store.
        runToolOrThrow({"sqlite3", file.string(), change});
        const auto before = bytesOf(file);
        const auto failure = openingFailure(file);
        ASSERT_TRUE(failure);
        // Rethrowing gives back the typed error for its message to be read. An exception of
        // another type passes this catch and fails the test.
        try {
            std::rethrow_exception(failure);
        } catch (const NewerCaptureStoreError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("the capture store was made by a newer tavo helper: "))
                << error.what();
            EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
        }
        EXPECT_EQ(bytesOf(file), before) << "the file was written";
        // Nothing waits in a log to be folded into it later either.
        const auto log = root / "store.sqlite-wal";
        EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0);
        EXPECT_EQ(captureStoreTrouble(failure, std::nullopt), CaptureStoreTrouble::newer);

        // Handed an open connection, the store migrates nothing either.
        auto handed = Database::open(file.string());
        const auto columns = handed->query("pragma table_info(capture)");
        EXPECT_THROW(CaptureStore(handed, root / "Audio"), NewerCaptureStoreError);
        EXPECT_EQ(handed->query("pragma table_info(capture)"), columns);
        handed.reset();
        // keptStore uses the same path each time, so the next case has to start in an empty folder
        // and not on the altered store.
        fs::remove_all(root);
        fs::create_directories(root);
    }
}

TEST_F(StoreTrouble, AnOlderStoreStillOpensAndIsBroughtUpToDate) {
    const auto file = keptStore();
    runToolOrThrow({"sqlite3", file.string(), "alter table capture drop column heard_transcript"});
    // A null exception pointer counts as false: neither the database nor the store threw.
    EXPECT_FALSE(openingFailure(file));
}

TEST_F(StoreTrouble, EachFailureOfTheStoreIsReadAsWhatAPersonCanActOn) {
    // Files that cannot be a store, each failing as the helper's start does.
    const auto notSQLite = root / "noise.sqlite";
    // A SQLite file begins with a fixed header text, which 4096 letters x lack.
    writeFile(notSQLite, std::string(4096, 'x'));
    const auto kept = keptStore();
    const auto truncated = root / "truncated.sqlite";
    {
        auto whole = bytesOf(kept);
        // The cut below keeps 4096 + 100 = 4196 bytes. A whole file of more than 8192 bytes
        // therefore loses at least 3997, while the header that marks it as SQLite survives.
        ASSERT_GT(whole.size(), 8192u);
        writeFile(truncated, whole.substr(0, 4096 + 100));
    }
    const auto foreign = root / "foreign.sqlite";
    // The table has the name the store uses but other columns, which must be told apart from a
    // newer store's additional column.
    runToolOrThrow({"sqlite3", foreign.string(), "create table capture (id integer primary key, body text)"});

    const std::uintmax_t plenty = 10ull << 30;
    const std::uintmax_t nearlyNone = 100 * 1024;
    // The openingFailure calls run while this array is built, so the files above must be written
    // by then. Free room decides the plain I/O error: with 102400 bytes left it is a full disk,
    // with the room unknown it is `other`. SQLITE_FULL and ENOSPC name the full disk themselves
    // and stay diskFull even with 10 GiB free.
    const struct {
        const char* name;
        std::exception_ptr failure;
        std::optional<std::uintmax_t> room;
        CaptureStoreTrouble trouble;
    } cases[] = {
        {"not SQLite", openingFailure(notSQLite), plenty, CaptureStoreTrouble::damaged},
        {"cut short", openingFailure(truncated), plenty, CaptureStoreTrouble::damaged},
        {"another program's table", openingFailure(foreign), plenty, CaptureStoreTrouble::notOurs},
        {"SQLite's full disk", std::make_exception_ptr(SQLiteError(SQLITE_FULL, "database or disk is full")), plenty,
         CaptureStoreTrouble::diskFull},
        {"an I/O error on a full disk", std::make_exception_ptr(SQLiteError(SQLITE_IOERR, "disk I/O error")),
         nearlyNone, CaptureStoreTrouble::diskFull},
        {"an I/O error with room", std::make_exception_ptr(SQLiteError(SQLITE_IOERR_WRITE, "disk I/O error")), plenty,
         CaptureStoreTrouble::other},
        {"an I/O error, room unknown", std::make_exception_ptr(SQLiteError(SQLITE_IOERR, "disk I/O error")),
         std::nullopt, CaptureStoreTrouble::other},
        {"a folder that cannot be made",
         std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "cannot create")), plenty,
         CaptureStoreTrouble::diskFull},
        {"a folder not allowed",
         std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "cannot create")), plenty,
         CaptureStoreTrouble::other},
    };
    for (const auto& [name, failure, room, trouble] : cases) {
        // A file that opened after all leaves a null pointer, and the test stops before that is
        // passed on to be read.
        ASSERT_TRUE(failure) << name << " opened";
        EXPECT_EQ(captureStoreTrouble(failure, room), trouble) << name;
    }
}

}  // namespace
