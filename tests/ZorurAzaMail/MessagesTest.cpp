/*
 * Fills small chat.db files through SQLite and checks what MailStores reads back from them. The
 * fixture's rows mix dates in seconds and nanoseconds with null, empty and cut texts, to pin down
 * order, limit and date bounds. The remaining tests each make their own file: odd paths, malformed
 * text, unreadable stores, a FIFO, and a database in write-ahead-log mode with a writer still
 * attached. The last of these matter most to the file's owner, since a read must leave the
 * database's folder as it was and put its copies elsewhere.
 */
#include "Platform/Sqlite/ForeignDatabase.h"
#include "ZorurAzaMail/MailStores.h"
#include "ZorurAzaMail/MessagesQuery.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

using ZorurAzaMail::MailStoreRecord;
using ZorurAzaMail::MailStores;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using TestSupport::TemporaryFolder;

// The zero of the `date` column, whichever unit a row uses.
const Platform::SystemTime reference = sys_days(2001y / 1 / 1);

// A chat.db with Messages' own columns, filled by `sql`.
void makeDatabase(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot make " + path.string());
    // The table comes first so that `sql` can insert at once; sqlite3_exec runs the statements in
    // turn and stops at the first that fails.
    const std::string all =
        "create table message (ROWID integer primary key, text text, attributedBody blob, "
        "date integer);\n" +
        sql;
    char* error = nullptr;
    const int result = sqlite3_exec(db, all.c_str(), nullptr, nullptr, &error);
    // Copied before sqlite3_free releases the text, and used only after the database is closed.
    // Closing also matters to callers that switch on write-ahead logging: the last connection to
    // close folds the log into the database and removes it.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (result != SQLITE_OK) throw std::runtime_error(message);
}

// An expected record of the message kind, which never has a mail file.
MailStoreRecord message(std::optional<std::string> text, std::optional<std::string> body, Platform::SystemTime at) {
    std::optional<Platform::Bytes> bytes;
    if (body) bytes = Platform::toBytes(*body);
    return {MailStoreRecord::Kind::message, std::nullopt, std::move(text), std::move(bytes), at};
}

class MessagesTest : public ::testing::Test {
protected:
    // Nine rows, of which eight can ever be returned: the one with an empty text and a null blob
    // is left out by the query, whatever the date bound.
    MessagesTest() {
        // Dates as Messages keeps them: nanoseconds since 2001 in newer rows,
        // seconds in older ones.
        makeDatabase(stores.messagesDatabase, R"(
            insert into message (text, attributedBody, date) values
              ('in seconds', null, 700000000),
              ('in nanoseconds', null, 700000000000000000),
              ('ten seconds after 2001', null, 10000000001),
              ('older, nanoseconds', null, 600000000000000000),
              ('older, seconds', null, 600000000),
              (null, x'', 710000000000000000),
              ('', x'62706c6973743030', 710000000500000000),
              ('', null, 720000000000000000),
              (cast(x'6162006364' as text), null, 705000000000000000);
        )");
    }

    // Must stay above `stores`, whose paths are built from it.
    TemporaryFolder folder{"mail-messages"};
    MailStores stores{folder / "Mail", folder / "chat.db"};
    // About 22 years after 2001: the "older" rows fall before it.
    const Platform::SystemTime since = reference + seconds(650'000'000);
};

TEST_F(MessagesTest, ReadsSecondsAndNanosecondRowsNewestFirstAndDropsRowsBeforeSince) {
    // 700,000,000 seconds and 700,000,000,000,000,000 nanoseconds are the same moment. The
    // nanosecond row still comes first, because the statement orders by the stored number.
    const auto sameInstant = reference + seconds(700'000'000);
    const std::vector<MailStoreRecord> expected = {
        // A NULL text with an empty blob passes the query but carries neither.
        message("", "bplist00", reference + seconds(710'000'000) + milliseconds(500)),
        message(std::nullopt, std::nullopt, reference + seconds(710'000'000)),
        // Text is read up to its first NUL.
        message("ab", std::nullopt, reference + seconds(705'000'000)),
        message("in nanoseconds", std::nullopt, sameInstant),
        message("in seconds", std::nullopt, sameInstant),
    };
    // Also fails on a wrong order, since the vectors are compared element by element.
    EXPECT_EQ(stores.messages(since, 500), expected);
}

TEST_F(MessagesTest, LimitCountsRowsBeforeTheDateCheck) {
    // The statement's order: the four newest kept rows, then the older
    // nanosecond row and the ten-second row that the seconds bound lets
    // through and the date check drops, then "in seconds".
    struct Case {
        // `limit` is what is asked for, `records` how many survive the date check.
        std::int64_t limit;
        std::size_t records;
    };
    // With limit 5 or 6 the extra rows are fetched and then dropped, which leaves 4; the seventh
    // row is "in seconds", which makes 5. A limit of zero or less gives nothing.
    for (const Case c : {Case{4, 4}, Case{5, 4}, Case{6, 4}, Case{7, 5}, Case{2, 2}, Case{0, 0}, Case{-1, 0}})
        EXPECT_EQ(stores.messages(since, c.limit).size(), c.records) << "limit " << c.limit;
}

TEST_F(MessagesTest, TheTenSecondRowIsReadAsNanoseconds) {
    // 10,000,000,001 is 10 seconds after 2001 as nanoseconds: a bound one
    // minute after 2001 drops it although the seconds bound let it through.
    const auto tenSeconds = message("ten seconds after 2001", std::nullopt, reference + seconds(10) + nanoseconds(1));
    // The bound is 60 as seconds and 60,000,000,000 as nanoseconds; 10,000,000,001 is above the
    // first and below the second.
    const auto afterAMinute = stores.messages(reference + minutes(1), 500);
    // The eight rows that can be returned, less the ten-second one.
    EXPECT_EQ(afterAMinute.size(), 7u);
    EXPECT_EQ(std::count(afterAMinute.begin(), afterAMinute.end(), tenSeconds), 0);
    // With the bound at 2001 itself, ten seconds later is late enough.
    const auto all = stores.messages(reference, 500);
    EXPECT_EQ(all.size(), 8u);
    EXPECT_EQ(std::count(all.begin(), all.end(), tenSeconds), 1);
}

TEST_F(MessagesTest, FarBoundsNeitherOverflowNorMisbehave) {
    // No row is that late, so a bound that wrapped round to a negative number would show up as
    // records here.
    EXPECT_TRUE(stores.messages(Platform::SystemTime::max(), 500).empty());
    // The earliest bound drops nothing by date. Where the clock counts nanoseconds in 64 bits, the
    // distance from 2001 back to this time does not fit in the same type.
    EXPECT_EQ(stores.messages(Platform::SystemTime::min(), 500).size(), 8u);
}

TEST(MessagesStoreTest, ReadsADatabaseWhosePathNeedsEscapingInAnAddress) {
    TemporaryFolder folder{"mail-messages"};
    // Unescaped in a URI, "?" would start the parameters, "#" would end the path and "%" would
    // start an escape, so another file would be asked for.
    const fs::path odd = folder / "a b?c#d%e&mode=rw";
    fs::create_directories(odd);
    makeDatabase(odd / "chat.db", "insert into message (text, date) values ('hello', 800000000);");
    const MailStores stores{folder / "Mail", odd / "chat.db"};
    EXPECT_EQ(stores.messages(reference, 10).size(), 1u);
    // The two bytes of "é" are escaped one by one, while the slashes and the parameters given
    // apart stay as they are.
    EXPECT_EQ(Platform::ForeignDatabase::uri("/x/a b?c#d%\xc3\xa9", "mode=ro"),
              "file:/x/a%20b%3Fc%23d%25%C3%A9?mode=ro");
}

TEST(MessagesStoreTest, MalformedTextIsRepairedSoTheRecordTravelsAsJson) {
    TemporaryFolder folder{"mail-messages"};
    // ff can stand nowhere in UTF-8, and e2 82 is a three-byte character without its last byte.
    makeDatabase(folder / "chat.db",
                 "insert into message (text, date) values (cast(x'61ff62e282' as text), 800000000);");
    const auto records = MailStores{folder / "Mail", folder / "chat.db"}.messages(reference, 10);
    ASSERT_EQ(records.size(), 1u);
    // Each of the two faults becomes one U+FFFD, written EF BF BD. The literal is split because a
    // "b" right after \xBD would be read as another hex digit.
    EXPECT_EQ(records[0].text,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // By default dump throws on text that is not valid UTF-8.
    EXPECT_NO_THROW(records[0].dictionary().dump());
}

TEST(MessagesStoreTest, UnreadableStoresGiveNothingAndCreateNothing) {
    TemporaryFolder folder{"mail-messages"};
    const fs::path missing = folder / "missing.db";
    const fs::path garbage = folder / "garbage.db";
    TestSupport::writeFile(garbage, "this is not a database, only text that is long enough to look like one");
    // A sound SQLite file, but without the `message` table, so the query itself has to fail
    // quietly.
    const fs::path otherSchema = folder / "other.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(otherSchema.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "create table handle (id text)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // The last path is a folder, which exists but cannot be opened as a database.
    for (const auto& path : {missing, garbage, otherSchema, folder.path()}) {
        const MailStores stores{folder / "Mail", path};
        EXPECT_TRUE(stores.messages(reference, 10).empty()) << path;
    }
    // A plain sqlite3_open would have made the file.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(MessagesStoreTest, AFifoInPlaceOfTheDatabaseGivesNothingAtOnce) {
    TemporaryFolder folder{"mail-messages"};
    const fs::path fifo = folder / "chat.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const MailStores stores{folder / "Mail", fifo};
    // Run on a thread of its own, so that the test can stop waiting for it.
    auto read = std::async(std::launch::async, [&] { return stores.messages(reference, 10); });
    if (read.wait_for(seconds(30)) != std::future_status::ready) {
        // Let the stuck open go so the test fails instead of hanging.
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        // On the way out the future's destructor waits for the reading thread, so that thread had
        // to be let go first. O_NONBLOCK keeps this second open from waiting in its turn.
        FAIL() << "reading a FIFO waited for a writer";
    }
    EXPECT_TRUE(read.get().empty());
}

TEST(MessagesStoreTest, ReadingLeavesTheDatabaseFolderAsItWas) {
    // Messages keeps chat.db in write-ahead-log mode; SQLite's read-only open
    // of such a file still writes "-wal" and "-shm" files beside it.
    TemporaryFolder folder{"mail-messages"};
    // In a folder of its own, so that the listings show the database and its side files and
    // nothing else.
    const fs::path chat = folder / "Messages" / "chat.db";
    fs::create_directory(chat.parent_path());
    makeDatabase(chat, "pragma journal_mode = wal; insert into message (text, date) values ('hello', 800000000);");
    const MailStores stores{folder / "Mail", chat};
    const std::string closed = TestSupport::folderListing(chat.parent_path());
    // makeDatabase closed the only connection, so the log is gone; this makes sure that the first
    // half really starts from a closed database.
    ASSERT_EQ(closed.find("-wal"), std::string::npos);
    EXPECT_EQ(stores.access(), MailStores::Access::readable);
    EXPECT_EQ(stores.messages(reference, 10).size(), 1u);
    EXPECT_EQ(TestSupport::folderListing(chat.parent_path()), closed);

    // Messages at work: the newest row is still only in the log.
    sqlite3* writer = nullptr;
    // Held open for the rest of the test: closing it would move the new row into the database and
    // delete the log.
    ASSERT_EQ(sqlite3_open(chat.c_str(), &writer), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeWriter(writer, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(writer,
                           "pragma wal_autocheckpoint = 0;"
                           "insert into message (text, date) values ('later', 800000001)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Taken after the write, so it includes the log and shared-memory files that belong to the
    // writer; reading may neither add to them nor remove them.
    const std::string open = TestSupport::folderListing(chat.parent_path());
    const auto records = stores.messages(reference, 10);
    ASSERT_EQ(records.size(), 2u);
    // This row is only in the log, so finding it shows that the log is read along with the
    // database.
    EXPECT_EQ(records[0].text, "later");
    EXPECT_EQ(stores.access(), MailStores::Access::readable);
    EXPECT_EQ(TestSupport::folderListing(chat.parent_path()), open);
}

TEST(MessagesStoreTest, ScansShareOneCopyWhileNeitherTheDatabaseNorItsLogChanges) {
    TemporaryFolder folder{"mail-messages"};
    const fs::path chat = folder / "Messages" / "chat.db";
    fs::create_directory(chat.parent_path());
    makeDatabase(chat, "pragma journal_mode = wal; insert into message (text, date) values ('hello', 800000000);");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(chat.c_str(), &writer), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeWriter(writer, sqlite3_close);
    // Returns nothing because ASSERT_EQ can only be used in a function that returns void.
    const auto write = [&](const char* sql) {
        ASSERT_EQ(sqlite3_exec(writer, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    };
    write("pragma wal_autocheckpoint = 0; insert into message (text, date) values ('later', 800000001)");

    const fs::path place = folder / "snapshots";
    {
        // The inner block ends the life of both `stores` and `scan`, the holders of the snapshots,
        // before the folder is checked for leftovers.
        MailStores stores{folder / "Mail", chat};
        stores.snapshots = std::make_shared<Platform::DatabaseSnapshots>(place);
        // Copied after `snapshots` is set, so both objects hold the same set of copies.
        const MailStores scan = stores;  // as each scan gets it
        EXPECT_EQ(stores.access(), MailStores::Access::readable);
        EXPECT_EQ(stores.messages(reference, 10).size(), 2u);
        EXPECT_EQ(scan.messages(reference, 10).size(), 2u);
        // One access check and two reads, through two objects, made a single copy between them.
        EXPECT_EQ(stores.snapshots->taken(), 1u);
        // A new row in the log: the next scan reads a new copy, and the old one goes.
        write("insert into message (text, date) values ('newest', 800000002)");
        const auto records = scan.messages(reference, 10);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].text, "newest");
        EXPECT_EQ(stores.snapshots->taken(), 2u);
        // The second copy has taken the place of the first.
        EXPECT_EQ(std::distance(fs::directory_iterator(place), fs::directory_iterator()), 1);
    }
    // With the last holder gone, the remaining copy is gone too.
    EXPECT_TRUE(fs::is_empty(place));
}

}  // namespace
