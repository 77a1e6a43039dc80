#include "ZorurAzaMail/MailStores.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Support/Unprivileged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

using ZorurAzaMail::MailStores;

namespace {

namespace fs = std::filesystem;
using TestSupport::TemporaryFolder;
using Access = MailStores::Access;

TEST(MailAccessTest, AnswersFromWhatExistsWhenNothingRefuses) {
    TemporaryFolder folder{"mail-access"};
    const fs::path mail = folder / "Mail";
    const fs::path chat = folder / "chat.db";
    EXPECT_EQ((MailStores{mail, chat}.access()), Access::absent);

    fs::create_directory(mail);
    EXPECT_EQ((MailStores{mail, chat}.access()), Access::readable);

    TestSupport::writeFile(folder / "chat-only.db", "");
    EXPECT_EQ((MailStores{folder / "no-mail", folder / "chat-only.db"}.access()), Access::readable);

    // A file the system lets us open but SQLite cannot read is no store
    // with nothing in it: the scan would find nothing and say so.
    TestSupport::writeFile(folder / "garbage.db", std::string(4096, 'x'));
    EXPECT_EQ((MailStores{mail, folder / "garbage.db"}.access()), Access::blocked);

    // A dangling link exists for nobody.
    fs::create_symlink(folder / "gone", folder / "dangling");
    EXPECT_EQ((MailStores{folder / "dangling", folder / "dangling"}.access()), Access::absent);
}

TEST(MailAccessTest, AFifoAnswersAtOnce) {
    TemporaryFolder folder{"mail-access"};
    ASSERT_EQ(::mkfifo((folder / "chat.db").c_str(), 0600), 0);
    // A blocking open would wait for a writer that never comes.
    auto probed = std::async(std::launch::async, [&] {
        return MailStores{folder / "Mail", folder / "chat.db"}.access();
    });
    if (probed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ::close(::open((folder / "chat.db").c_str(), O_WRONLY | O_NONBLOCK));  // let it go
        FAIL() << "the probe waited on a FIFO";
    }
    EXPECT_EQ(probed.get(), Access::readable);
    EXPECT_EQ(MailStores::probe(folder / "chat.db"), Access::readable);
}

TEST(MailAccessTest, StoresUnderTheHomeFolder) {
    EXPECT_EQ(MailStores::inHome("/home/someone"),
              (MailStores{"/home/someone/Library/Mail", "/home/someone/Library/Messages/chat.db"}));
}

TEST(MailAccessTest, AccessNamesReadBack) {
    for (const auto access : {Access::readable, Access::blocked, Access::absent, Access::cacheUnwritable})
        EXPECT_EQ(ZorurAzaMail::mailStoresAccess(ZorurAzaMail::rawValue(access)), access);
    EXPECT_EQ(ZorurAzaMail::mailStoresAccess("Blocked"), std::nullopt);
}

// The file system's own refusals, met by an unprivileged user (nobody) in a
// folder that root has made and closed in places.
class RefusedAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
        fs::permissions(folder.path(), fs::perms(0755));
        // A copy nobody may run, whatever the build folder's permissions.
        fs::copy_file(TAVO_MAIL_PROBE_TOOL, tool);
        fs::permissions(tool, fs::perms(0755));
        fs::create_directories(folder / "open" / "Mail");
        fs::permissions(folder / "open", fs::perms(0755));
        fs::permissions(folder / "open" / "Mail", fs::perms(0755));
        fs::create_directories(folder / "closed" / "Mail");
        TestSupport::writeFile(folder / "closed" / "chat.db", "");
        fs::permissions(folder / "closed", fs::perms(0700));
        TestSupport::writeFile(folder / "open" / "private.db", "");
        fs::permissions(folder / "open" / "private.db", fs::perms(0600));
        fs::create_directories(folder / "open" / "ClosedMail");
        fs::permissions(folder / "open" / "ClosedMail", fs::perms(0700));
        fs::create_directory(scratch);
        fs::permissions(scratch, fs::perms(01777));
        fs::create_directory(cache);
        ASSERT_EQ(::chown(cache.c_str(), TestSupport::nobodyID, TestSupport::nobodyID), 0);
    }

    std::string asNobody(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), tool.string());
        return TestSupport::runToolOrThrow(
            TestSupport::asNobody({{"TMPDIR", scratch.string()}, {"XDG_CACHE_HOME", cache.string()}}, arguments));
    }

    TemporaryFolder folder{"mail-access"};
    const fs::path tool = folder / "mail_probe_tool";
    const fs::path scratch = folder / "scratch";  // the user's own temporary folder
    const fs::path cache = folder / "cache";      // the user's own cache folder
};

TEST_F(RefusedAccessTest, RefusalOfEitherStoreIsBlocked) {
    const std::string openMail = (folder / "open" / "Mail").string();
    struct Case {
        std::string messages, mail, expected;
    };
    const Case cases[] = {
        // Its parent is closed: the database cannot even be seen.
        {(folder / "closed" / "chat.db").string(), openMail, "blocked\n"},
        {(folder / "open" / "private.db").string(), openMail, "blocked\n"},
        {(folder / "open" / "missing.db").string(), (folder / "open" / "ClosedMail").string(), "blocked\n"},
        {(folder / "open" / "missing.db").string(), (folder / "closed" / "Mail").string(), "blocked\n"},
        {(folder / "open" / "missing.db").string(), openMail, "readable\n"},
        {(folder / "open" / "missing.db").string(), (folder / "open" / "NoMail").string(), "absent\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asNobody({"access", c.messages, c.mail}), c.expected) << c.messages << " " << c.mail;
}

TEST_F(RefusedAccessTest, AFileThatCannotBeReadIsSkippedAndNothingTakesItsPlace) {
    const fs::path box = folder / "open" / "Mail" / "Messages";
    fs::create_directories(box);
    fs::permissions(box, fs::perms(0755));
    for (int i = 1; i <= 3; ++i) {
        const fs::path file = box / (std::to_string(i) + ".emlx");
        TestSupport::writeFile(file, std::to_string(i));
        fs::permissions(file, fs::perms(0644));
        const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000 + i, 0}};  // 3 is the newest
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    // Seen by the walk, refused at the read: like a file gone in between.
    fs::permissions(box / "2.emlx", fs::perms(0600));
    const std::string mail = (folder / "open" / "Mail").string();
    EXPECT_EQ(asNobody({"mail", mail, "10", "100"}), "3\n1\n");
    // Of the two newest only 3 is read; 1 does not move up in 2's place.
    EXPECT_EQ(asNobody({"mail", mail, "2", "100"}), "3\n");
}

TEST_F(RefusedAccessTest, MessagesAreReadWhereTheFolderMayNotBeWritten) {
    // Messages keeps chat.db in write-ahead-log mode: SQLite's read-only open
    // would make "-wal" and "-shm" files beside it, and fails where it may not.
    const fs::path messages = folder / "open" / "Messages";
    fs::create_directory(messages);
    fs::permissions(messages, fs::perms(0755));
    const fs::path chat = messages / "chat.db";
    const auto run = [&](sqlite3* db, const char* sql) {
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(chat.c_str(), &db), SQLITE_OK);
        run(db,
            "pragma journal_mode = wal; create table message (ROWID integer primary key, text text, "
            "attributedBody blob, date integer); insert into message (text, date) values ('hello', 800000000);");
        sqlite3_close(db);
    }
    fs::permissions(chat, fs::perms(0644));
    const std::string missingMail = (folder / "open" / "NoMail").string();

    const std::string closed = TestSupport::folderListing(messages);
    EXPECT_EQ(asNobody({"messages", chat.string()}), "hello\n");
    EXPECT_EQ(asNobody({"access", chat.string(), missingMail}), "readable\n");
    EXPECT_EQ(TestSupport::folderListing(messages), closed);

    // Messages at work: the newest row is still only in the log.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(chat.c_str(), &writer), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeWriter(writer, sqlite3_close);
    run(writer, "pragma wal_autocheckpoint = 0; insert into message (text, date) values ('later', 800000001)");
    for (const char* side : {"-wal", "-shm"})
        fs::permissions(fs::path(chat) += side, fs::perms(0644));
    const std::string open = TestSupport::folderListing(messages);
    EXPECT_EQ(asNobody({"messages", chat.string()}), "later\nhello\n");
    EXPECT_EQ(TestSupport::folderListing(messages), open);

    // A copy brought from a Mac: the database and its log, no "-shm", in a
    // folder this user may not write. Opened where it lies, SQLite would
    // need to make the "-shm" beside it.
    const fs::path copied = folder / "open" / "Copied";
    fs::create_directory(copied);
    for (const char* side : {"", "-wal"})
        fs::copy_file(fs::path(chat) += side, fs::path(copied / "chat.db") += side);
    fs::permissions(copied, fs::perms(0755));
    for (const char* side : {"", "-wal"})
        fs::permissions(fs::path(copied / "chat.db") += side, fs::perms(0644));
    const std::string unshared = TestSupport::folderListing(copied);
    EXPECT_EQ(asNobody({"messages", (copied / "chat.db").string()}), "later\nhello\n");
    EXPECT_EQ(asNobody({"access", (copied / "chat.db").string(), missingMail}), "readable\n");
    EXPECT_EQ(TestSupport::folderListing(copied), unshared);

    // A log this user may not read: the database cannot be read, and the
    // probe says so rather than let an empty scan pass for an empty store.
    fs::permissions(fs::path(chat) += "-wal", fs::perms(0600));
    EXPECT_EQ(asNobody({"messages", chat.string()}), "");
    EXPECT_EQ(asNobody({"access", chat.string(), missingMail}), "blocked\n");
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_TRUE(fs::is_empty(cache / "tavo-helper" / "snapshots"));  // no copy outlived its read
}

TEST_F(RefusedAccessTest, ACacheThatCannotBeWrittenIsNoRefusalOfTheStores) {
    // A database in write-ahead-log mode whose newest row is in its log: a
    // read copies both into the cache folder.
    const fs::path chat = folder / "open" / "chat.db";
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(chat.c_str(), &writer), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeWriter(writer, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(writer,
                           "pragma journal_mode = wal; create table message (ROWID integer primary key, text text,"
                           " attributedBody blob, date integer); pragma wal_autocheckpoint = 0;"
                           " insert into message (text, date) values ('hello', 800000000);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char* side : {"", "-wal", "-shm"})
        fs::permissions(fs::path(chat) += side, fs::perms(0644));
    // The cache folder belongs to root: this user may not write it.
    const fs::path closedCache = folder / "closed-cache";
    fs::create_directory(closedCache);
    fs::permissions(closedCache, fs::perms(0755));
    const auto ask = [&](const fs::path& cacheFolder, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), tool.string());
        return TestSupport::runToolOrThrow(
            TestSupport::asNobody({{"TMPDIR", scratch.string()}, {"XDG_CACHE_HOME", cacheFolder.string()}}, arguments));
    };
    const std::string openMail = (folder / "open" / "Mail").string();
    const std::string closedMail = (folder / "closed" / "Mail").string();
    struct Case {
        fs::path cache;
        std::string mail, access, messages;
    };
    const Case cases[] = {
        {closedCache, openMail, "cacheUnwritable\n", ""},
        {closedCache, closedMail, "blocked\n", ""},  // the grant is needed whatever the cache
        {cache, openMail, "readable\n", "hello\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache.string() + " " + c.mail);
        EXPECT_EQ(ask(c.cache, {"access", chat.string(), c.mail}), c.access);
        EXPECT_EQ(ask(c.cache, {"messages", chat.string()}), c.messages);
    }
}

}  // namespace
