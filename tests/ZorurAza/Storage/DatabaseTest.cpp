#include "ZorurAza/Storage/Database.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

using ZorurAza::Database;
using ZorurAza::SQLiteError;
using ZorurAza::SQLRow;
using ZorurAza::SQLValue;

namespace {

namespace fs = std::filesystem;

using TestSupport::TemporaryFolder;

std::vector<std::string> names(Database& db) {
    std::vector<std::string> result;
    for (const auto& row : db.query("select name from t order by rowid"))
        result.push_back(*row.at("name").asString());
    return result;
}

// Runs `sql` on another thread and reports whether it finished. A generous
// deadline only matters when the lock was left held; the thread is then left
// behind (holding its own reference) so the test can fail instead of hanging.
bool runsOnAnotherThread(const std::shared_ptr<Database>& db, const std::string& sql) {
    auto task = std::packaged_task<void()>([db, sql] { db->run(sql); });
    auto done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        worker.detach();
        return false;
    }
    worker.join();
    done.get();
    return true;
}

}  // namespace

TEST(Database, MemoryDatabasesArePrivate) {
    Database first;
    Database second;
    first.run("create table t (name text)");
    first.run("insert into t values ('a')");
    EXPECT_EQ(names(first), std::vector<std::string>{"a"});
    EXPECT_THROW(second.query("select * from t"), SQLiteError);
}

TEST(Database, FileDatabaseAppliesItsSettingsAndKeepsData) {
    TemporaryFolder folder;
    const auto path = (folder.path() / "store.sqlite").string();
    {
        auto db = Database::open(path);
        EXPECT_EQ(db->query("pragma journal_mode")[0].at("journal_mode"), SQLValue("wal"));
        EXPECT_EQ(db->query("pragma synchronous")[0].at("synchronous"), SQLValue(2));
        EXPECT_EQ(db->query("pragma foreign_keys")[0].at("foreign_keys"), SQLValue(1));
        db->run("create table t (name text)");
        db->run("insert into t values (?)", {"kept"});
    }
    Database reopened(path);
    EXPECT_EQ(names(reopened), std::vector<std::string>{"kept"});
}

TEST(Database, OpenFailures) {
    TemporaryFolder folder;
    try {
        Database db((folder.path() / "missing" / "store.sqlite").string());
        FAIL() << "opened a file in a missing folder";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.message(), "unable to open database file");
        EXPECT_STREQ(error.what(), "sqlite -1: unable to open database file");
        EXPECT_EQ(error.description(), error.what());
    }
    // SQLite opens lazily, so a file that is no database fails at the first
    // pragma with that statement's own error.
    const auto garbage = folder.path() / "garbage.sqlite";
    std::ofstream(garbage) << std::string(4096, 'x');
    try {
        Database db(garbage.string());
        FAIL() << "opened a file that is not a database";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code(), SQLITE_NOTADB);
        EXPECT_EQ(error.message(), "file is not a database");
    }
}

TEST(Database, ReadsTheStorageClassNotTheDeclaredType) {
    Database db;
    db.run("create table t (i integer, r real, s text, b blob, n)");
    db.run("insert into t values (?, ?, ?, ?, ?)", {42, 2.5, "héllo", "x", nullptr});
    db.run("insert into t values ('abc', 'def', 7, x'6869', x'')");
    const auto rows = db.query("select * from t order by rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SQLRow{{"i", 42}, {"r", 2.5}, {"s", "héllo"}, {"b", "x"}, {"n", nullptr}}));
    // Text that is no number stays text in an INTEGER column; a blob reads as
    // text, the empty blob as the empty text.
    EXPECT_EQ(rows[1], (SQLRow{{"i", "abc"}, {"r", "def"}, {"s", "7"}, {"b", "hi"}, {"n", ""}}));
    // A blob's text form ends at its first NUL byte.
    EXPECT_EQ(db.query("select x'610062' as v")[0].at("v"), SQLValue("a"));
}

TEST(Database, BindsByPositionAndLeavesMissingArgumentsNull) {
    Database db;
    const auto row = db.query("select ?1 as a, ?2 as b, ?3 as c, ?4 as d, ?5 as e",
                              {SQLValue::integer(std::numeric_limits<std::int64_t>::min()), -0.25,
                               std::string("it's \"quoted\" ☃"), SQLValue::null()})[0];
    EXPECT_EQ(row, (SQLRow{{"a", std::numeric_limits<std::int64_t>::min()},
                           {"b", -0.25},
                           {"c", "it's \"quoted\" ☃"},
                           {"d", nullptr},
                           {"e", nullptr}}));
    // Arguments are bound, never spliced into the text.
    db.run("create table t (name text)");
    db.run("insert into t values (?)", {"x'); drop table t; --"});
    EXPECT_EQ(names(db), std::vector<std::string>{"x'); drop table t; --"});
}

TEST(Database, ResultShapes) {
    Database db;
    db.run("create table t (name text)");
    EXPECT_TRUE(db.query("insert into t values ('a')").empty());
    EXPECT_TRUE(db.query("select * from t where name = 'none'").empty());
    // Only the first of two statements runs.
    db.run("insert into t values ('b'); insert into t values ('c')");
    EXPECT_EQ(names(db), (std::vector<std::string>{"a", "b"}));
    // Of two columns with one name, the later one is kept.
    EXPECT_EQ(db.query("select 1 as a, 2 as a"), (std::vector<SQLRow>{{{"a", 2}}}));
    // A text without a statement runs nothing.
    EXPECT_TRUE(db.query("  -- nothing here").empty());
    EXPECT_TRUE(db.query("").empty());
}

TEST(Database, PrepareFailureCarriesSQLitesCodeAndMessage) {
    Database db;
    try {
        db.run("selec 1");
        FAIL() << "ran a statement with a syntax error";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code(), SQLITE_ERROR);
        EXPECT_EQ(error.message(), "near \"selec\": syntax error");
        EXPECT_STREQ(error.what(), "sqlite 1: near \"selec\": syntax error");
    }
}

TEST(Database, FailureWhileSteppingDropsTheRowsAndReleasesTheLock) {
    auto db = Database::open();
    db->run("create table t (n integer)");
    for (int n = 1; n <= 4; ++n)
        db->run("insert into t values (?)", {n});
    // Two rows come back before the third overflows.
    std::vector<SQLRow> rows = {{{"stale", 1}}};
    try {
        rows = db->query("select case when n < 3 then n else abs(-9223372036854775807 - 1) end as v from t");
        FAIL() << "the overflow was not reported";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code(), SQLITE_ERROR);
        EXPECT_EQ(error.message(), "integer overflow");
    }
    EXPECT_EQ(rows.size(), 1u);
    // A constraint failure while stepping an insert reports its own code.
    db->run("create table u (n integer unique)");
    db->run("insert into u values (1)");
    try {
        db->run("insert into u values (1)");
        FAIL() << "the duplicate was inserted";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
    }
    // The statements are finalized and the lock is free for another thread.
    EXPECT_TRUE(runsOnAnotherThread(db, "insert into t values (5)"));
    EXPECT_EQ(db->query("select count(*) as c from t")[0].at("c"), SQLValue(5));
}

TEST(Database, TransactionCommitsAndReturnsTheBodysValue) {
    Database db;
    db.run("create table t (name text)");
    const std::string value = db.transaction([&] {
        EXPECT_EQ(db.depth(), 1);
        db.run("insert into t values ('a')");
        return std::string("done");
    });
    EXPECT_EQ(value, "done");
    EXPECT_EQ(db.depth(), 0);
    db.transaction([&] { db.run("insert into t values ('b')"); });
    EXPECT_EQ(names(db), (std::vector<std::string>{"a", "b"}));
}

TEST(Database, TransactionWhoseBodyThrowsLeavesNoTrace) {
    Database db;
    db.run("create table t (name text)");
    EXPECT_THROW(db.transaction([&]() -> int {
        db.run("insert into t values ('a')");
        throw std::logic_error("body failed");
    }),
                 std::logic_error);
    EXPECT_EQ(db.depth(), 0);
    EXPECT_TRUE(names(db).empty());
    // A failing statement inside the body reaches the caller as it was thrown.
    try {
        db.transaction([&] {
            db.run("insert into t values ('b')");
            db.run("insert into missing values (1)");
        });
        FAIL() << "the body's failure was swallowed";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "no such table: missing");
    }
    EXPECT_EQ(db.depth(), 0);
    EXPECT_TRUE(names(db).empty());
}

TEST(Database, InnerRollbackInsideCommittedOuterTransaction) {
    TemporaryFolder folder;
    const auto path = (folder.path() / "store.sqlite").string();
    {
        Database db(path);
        db.run("create table t (name text)");
        db.transaction([&] {
            db.run("insert into t values ('outer-1')");
            try {
                db.transaction([&] {
                    EXPECT_EQ(db.depth(), 2);
                    db.run("insert into t values ('inner-undone')");
                    db.transaction([&] {
                        EXPECT_EQ(db.depth(), 3);
                        db.run("insert into t values ('innermost-undone')");
                    });
                    throw std::runtime_error("inner failed");
                });
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(db.depth(), 1);
            db.transaction([&] { db.run("insert into t values ('inner-kept')"); });
            db.run("insert into t values ('outer-2')");
        });
        EXPECT_EQ(db.depth(), 0);
    }
    // Committed for good: another connection sees exactly the kept rows.
    Database reopened(path);
    EXPECT_EQ(names(reopened), (std::vector<std::string>{"outer-1", "inner-kept", "outer-2"}));
}

TEST(Database, AnUndoneTransactionLeavesTheConnectionInAutocommit) {
    TemporaryFolder folder;
    const auto path = (folder.path() / "store.sqlite").string();
    Database db(path);
    db.run("create table t (name text)");
    db.run("insert into t values ('committed')");
    EXPECT_THROW(db.transaction([&] {
        db.run("insert into t values ('undone')");
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    // Written after the failure, outside any transaction: committed at once,
    // so another connection sees it and may write beside it.
    db.run("insert into t values ('after')");
    Database other(path);
    EXPECT_EQ(names(other), (std::vector<std::string>{"committed", "after"}));
    other.run("insert into t values ('other')");
    EXPECT_EQ(names(db), (std::vector<std::string>{"committed", "after", "other"}));
}

TEST(Database, FailedReleaseRollsBackAndReportsTheReleaseError) {
    Database db;
    db.run("create table parent (id integer primary key)");
    db.run("create table child (parent integer references parent(id) deferrable initially deferred)");
    // The deferred key is checked when the outermost savepoint is released.
    try {
        db.transaction([&] {
            db.run("insert into child values (99)");
            return 1;
        });
        FAIL() << "committed a dangling reference";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
        EXPECT_EQ(error.message(), "FOREIGN KEY constraint failed");
    }
    EXPECT_EQ(db.depth(), 0);
    EXPECT_TRUE(db.query("select * from child").empty());
    // The connection is back in autocommit mode and works as before.
    db.run("insert into parent values (1)");
    db.transaction([&] { db.run("insert into child values (1)"); });
    EXPECT_EQ(db.query("select count(*) as c from child")[0].at("c"), SQLValue(1));
}

TEST(Database, TransactionExcludesOtherThreadsUntilItEnds) {
    auto db = Database::open();
    db->run("create table t (name text)");
    std::promise<void> otherStarted;
    std::promise<void> otherFinished;
    auto finished = otherFinished.get_future();
    std::thread other;
    EXPECT_THROW(db->transaction([&] {
        db->run("insert into t values ('inside')");
        other = std::thread([&] {
            otherStarted.set_value();
            db->run("insert into t values ('other')");
            otherFinished.set_value();
        });
        otherStarted.get_future().wait();
        // The other statement must not finish while this body runs. Only a
        // missing lock could end this wait early; the correct outcome is the
        // time-out.
        EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        throw std::runtime_error("undo");
    }),
                 std::runtime_error);
    other.join();
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Had the other statement run inside the savepoint, it would be undone too.
    EXPECT_EQ(names(*db), std::vector<std::string>{"other"});
}

TEST(Database, ConcurrentTransactionsKeepTheirOwnDepth) {
    auto db = Database::open();
    db->run("create table t (worker integer, step integer)");
    std::vector<std::thread> workers;
    std::atomic<int> wrongDepth = 0;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&, worker] {
            for (int step = 0; step < 50; ++step) {
                db->transaction([&] {
                    if (db->depth() != 1) ++wrongDepth;
                    db->run("insert into t values (?, ?)", {worker, step});
                    db->transaction([&] {
                        if (db->depth() != 2) ++wrongDepth;
                        db->run("insert into t values (?, ?)", {worker, -step});
                    });
                });
            }
        });
    }
    for (auto& thread : workers)
        thread.join();
    EXPECT_EQ(wrongDepth, 0);
    EXPECT_EQ(db->depth(), 0);
    EXPECT_EQ(db->query("select count(*) as c from t")[0].at("c"), SQLValue(400));
}
