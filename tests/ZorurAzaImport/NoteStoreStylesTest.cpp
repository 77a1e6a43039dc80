/*
 * Asks NoteStoreStyles about a small Apple Notes database: whether a folder is the trash or a
 * default one, and what data is stored for a note. Questions go by object id, and one without an
 * answer throws a Failure, which failureOf turns into a value to compare. The later tests put the
 * database in write-ahead-log mode and hold a writer open, to show that answers include what waits
 * in the log while the database's folder stays as it was. Copies of a store share one private copy
 * of the database, which goes with the last of them.
 */
#include "ZorurAzaImport/ImportPayload.h"
#include "ZorurAzaImport/NoteStoreStyles.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/Unprivileged.h"
#include "tests/ZorurAzaImport/NotesFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using TestSupport::folderID;
using TestSupport::noteID;
using TestSupport::NotesFixture;
using TestSupport::storeID;
using ZorurAzaImport::NoteStoreStyles;
using ZorurAzaImport::ObjectID;
using Failure = NoteStoreStyles::Failure;

namespace {

namespace fs = std::filesystem;

// Drops the call's result and hands back a copy of the Failure it threw. Without a throw the
// nullopt equals no Failure, so a comparison with an expected one fails. Exceptions of other types
// pass through and fail the test.
template <class Call>
std::optional<Failure> failureOf(Call call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST(NoteStoreStylesTest, ParsesOnlyObjectIDsOfTheAskedEntity) {
    const std::string prefix = "x-coredata://ABC-123/";
    struct Case {
        std::string id;
        std::string entity;
        std::optional<ObjectID> expected;
    };
    // The number must fill the rest of the id after "p" and fit in 64 bits: 9223372036854775807 is
    // the largest accepted, twenty nines are refused rather than clipped. Negative numbers and
    // doubled slashes are accepted. Scheme and store must both be there, and the entity is
    // compared with regard to case.
    const Case cases[] = {
        {prefix + "ICFolder/p12", "ICFolder", ObjectID{"ABC-123", 12}},
        {prefix + "ICFolder/p12", "ICNote", std::nullopt},
        {"x-coredata://ABC-123//ICFolder//p12", "ICFolder", ObjectID{"ABC-123", 12}},
        {prefix + "ICNote/p9223372036854775807", "ICNote", ObjectID{"ABC-123", INT64_MAX}},
        {prefix + "ICNote/p-3", "ICNote", ObjectID{"ABC-123", -3}},
        {prefix + "ICFolder/12", "ICFolder", std::nullopt},
        {prefix + "ICFolder/p", "ICFolder", std::nullopt},
        {prefix + "ICFolder/p12a", "ICFolder", std::nullopt},
        {prefix + "ICFolder/p12/extra", "ICFolder", std::nullopt},
        {prefix + "ICNote/p99999999999999999999", "ICNote", std::nullopt},
        {prefix + "icfolder/p12", "ICFolder", std::nullopt},
        {"coredata://ABC-123/ICFolder/p12", "ICFolder", std::nullopt},
        {"x-coredata://ICFolder/p12", "ICFolder", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoteStoreStyles::parseObjectID(c.id, c.entity), c.expected) << c.id << " as " << c.entity;
}

TEST(NoteStoreStylesTest, DefaultPathIsInTheHomeFolder) {
    TestSupport::ScopedEnvironment environment;
    environment.set("HOME", "/home/someone");
    EXPECT_EQ(NoteStoreStyles::defaultPath(),
              fs::path("/home/someone/Library/Group Containers/group.com.apple.notes/NoteStore.sqlite"));
}

TEST(NoteStoreStylesTest, TellsTheTrashByFolderType) {
    NotesFixture fixture;  // its database lies under a folder name with a space
    // The columns are row number, folder type and identifier. Type 1 is the trash, so row 20 with
    // type 2 shows that not just any nonzero type counts, and row 21 has no type to judge by.
    fixture.execute(
        "insert into ZICCLOUDSYNCINGOBJECT values (20, 2, 'X'), (21, null, 'Y');"
        "insert into ZICNOTEDATA (ZNOTE, ZDATA) values (30, x''), (31, 'text, not data');");
    const NoteStoreStyles store{fixture.database};
    EXPECT_TRUE(store.readable());
    EXPECT_TRUE(store.isTrash(folderID(4)));
    EXPECT_FALSE(store.isTrash(folderID(1)));                                      // type 0
    EXPECT_FALSE(store.isTrash(folderID(20)));                                     // type 2
    EXPECT_EQ(failureOf([&] { store.isTrash(folderID(21)); }), Failure::noRow());  // null type
    EXPECT_EQ(failureOf([&] { store.isTrash(folderID(99)); }), Failure::noRow());
    // Row 4 exists and is the trash, so it is the entity ICNote in the id that rules it out, not
    // the number.
    EXPECT_EQ(failureOf([&] { store.isTrash(noteID(4)); }), Failure::noRow());  // not a folder id
    // The store part differs from the fixture's only in case and already counts as another store,
    // although folder 4 would be found here.
    EXPECT_EQ(failureOf([&] { store.isTrash("x-coredata://5a1c0f2e-store/ICFolder/p4"); }), Failure::otherStore());
}

TEST(NoteStoreStylesTest, TellsDefaultFoldersByIdentifier) {
    NotesFixture fixture;
    // The identifier has to begin with "DefaultFolder", in that case: row 20 is the bare word, row
    // 21 differs in case, and row 23 has the word only at its end. A null identifier counts as no
    // row, not as "no".
    fixture.execute(
        "insert into ZICCLOUDSYNCINGOBJECT values (20, 0, 'DefaultFolder'), (21, 0, 'defaultfolder-x'),"
        " (22, 0, null), (23, 0, 'MyDefaultFolder');");
    const NoteStoreStyles store{fixture.database};
    EXPECT_TRUE(store.isDefault(folderID(1)));  // "DefaultFolder-CloudKit"
    EXPECT_TRUE(store.isDefault(folderID(20)));
    EXPECT_FALSE(store.isDefault(folderID(21)));
    EXPECT_FALSE(store.isDefault(folderID(23)));
    EXPECT_EQ(failureOf([&] { store.isDefault(folderID(22)); }), Failure::noRow());
    EXPECT_EQ(failureOf([&] { store.isDefault(folderID(99)); }), Failure::noRow());
    EXPECT_EQ(failureOf([&] { store.isDefault("x-coredata://OTHER/ICFolder/p1"); }), Failure::otherStore());
}

TEST(NoteStoreStylesTest, HandsStoredDataOnByteForByte) {
    NotesFixture fixture;
    fixture.execute("insert into ZICNOTEDATA (ZNOTE, ZDATA) values (30, x''), (31, 'text, not data'), (32, null);");
    const NoteStoreStyles store{fixture.database};
    // The zero byte in the middle and the 0xff after it must survive: data handled as a C string
    // would end after three bytes.
    EXPECT_EQ(store.storedBody(noteID(101)), (Platform::Bytes{0x1f, 0x8b, 0x08, 0x00, 0xff}));
    EXPECT_EQ(store.storedBody(noteID(105)), (Platform::Bytes{0x00}));
    // An empty blob, a text value, a null and a note without a row all give the same failure, so a
    // caller gets either real bytes or noRow.
    for (int pk : {30, 31, 32, 102})
        EXPECT_EQ(failureOf([&] { store.storedBody(noteID(pk)); }), Failure::noRow()) << pk;
    EXPECT_EQ(failureOf([&] { store.storedBody(folderID(101)); }), Failure::noRow());
    EXPECT_EQ(failureOf([&] { store.storedBody("x-coredata://OTHER/ICNote/p101"); }), Failure::otherStore());
}

TEST(NoteStoreStylesTest, ADatabaseThatCannotBeReadIsUnreadableEverywhere) {
    // Tests run as root, who may read any file: "no access" is a file that is
    // missing, a folder, not a database, or a database of something else.
    NotesFixture fixture;
    const fs::path notADatabase = fixture.root / "not a database.sqlite";
    TestSupport::writeFile(notADatabase, std::string(4096, 'x'));
    const fs::path otherDatabase = fixture.root / "other.sqlite";
    // The attached file is a sound SQLite database without the Notes tables, so opening it
    // succeeds and only a look at its contents can tell that it is the wrong one.
    fixture.execute("attach database '" + otherDatabase.string() + "' as other; create table other.t (x);");
    for (const fs::path& path : {fixture.root / "missing.sqlite", fixture.root.path(), notADatabase, otherDatabase}) {
        const NoteStoreStyles store{path};
        EXPECT_FALSE(store.readable()) << path;
        // All three questions are asked of the same store before the checks run, so an earlier
        // failure must not change the kind that later questions report.
        for (auto failure :
             {failureOf([&] { store.isTrash(folderID(4)); }), failureOf([&] { store.isDefault(folderID(1)); }),
              failureOf([&] { store.storedBody(noteID(101)); })}) {
            // Stops here when a question was answered after all, since the lines below look into
            // the optional.
            ASSERT_TRUE(failure) << path;
            EXPECT_EQ(failure->kind(), Failure::Kind::unreadable) << path;
            EXPECT_FALSE(failure->message().empty()) << path;
        }
    }
    EXPECT_FALSE(fs::exists(fixture.root / "missing.sqlite"));  // read-only: nothing was created
}

TEST(NoteStoreStylesTest, APathWithURICharactersOpensThatVeryFile) {
    NotesFixture fixture;
    // In an SQLite URI "?" starts the parameters, "#" starts a fragment and "%20" is decoded to a
    // space. If the path went into a URI unescaped, another file would be opened, or with mode=rwc
    // even created.
    const fs::path odd = fixture.root / "a?mode=rwc#%20 b" / "NoteStore.sqlite";
    fs::create_directories(odd.parent_path());
    fs::copy_file(fixture.database, odd);
    EXPECT_TRUE(NoteStoreStyles{odd}.readable());
    EXPECT_TRUE(NoteStoreStyles{odd}.isTrash(folderID(4)));
}

// Apple Notes keeps its database in write-ahead-log mode. SQLite's
// read-only open of such a file still writes "-wal" and "-shm" files beside
// it, and fails where that folder may not be written.
class UnwrittenStoreTest : public ::testing::Test {
protected:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };

    // The journal mode is stored in the database file, so it outlasts the connection that
    // execute() opens and closes. That close, being the last one, also removes the side files, so
    // each test starts with the database file alone.
    void SetUp() override { fixture.execute("pragma journal_mode = wal"); }

    fs::path folder() const { return fixture.database.parent_path(); }

    // Apple Notes at work: a connection that keeps folder 5's change in the
    // log, not yet in the database file.
    std::unique_ptr<sqlite3, Closer> writerWithLog() const {
        // sqlite3_open usually sets a handle even when it fails, so the pointer is handed to its
        // owner whatever the result. The caller must keep the returned connection: closing the
        // last one moves the log into the database file and deletes it, and the tests would no
        // longer read from a log.
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open(fixture.database.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, Closer> db(raw);
        EXPECT_EQ(sqlite3_exec(raw,
                               "pragma wal_autocheckpoint = 0;"
                               "update ZICCLOUDSYNCINGOBJECT set ZFOLDERTYPE = 1 where Z_PK = 5",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The += works on a temporary path and appends without a separator, giving
        // "NoteStore.sqlite-wal" beside the database.
        EXPECT_TRUE(fs::exists(fs::path(fixture.database) += "-wal"));
        return db;
    }

    NotesFixture fixture;
};

TEST_F(UnwrittenStoreTest, ReadingLeavesTheFolderAsItWas) {
    const NoteStoreStyles store{fixture.database};
    const std::string closed = TestSupport::folderListing(folder());
    // With a log already there, an unchanged listing would not show that reading made none.
    ASSERT_EQ(closed.find("-wal"), std::string::npos);
    EXPECT_TRUE(store.readable());
    EXPECT_TRUE(store.isTrash(folderID(4)));
    EXPECT_TRUE(store.isDefault(folderID(1)));
    EXPECT_EQ(store.storedBody(noteID(101)).size(), 5u);
    EXPECT_EQ(TestSupport::folderListing(folder()), closed);

    // What waits in the log is part of the database, and read as such.
    const auto writer = writerWithLog();
    const std::string open = TestSupport::folderListing(folder());
    // Folder 5 has type 0 in the database file and type 1 only in the log, so "true" proves that
    // the log was read. The store was made and used before the writer came, so it must also notice
    // the change.
    EXPECT_TRUE(store.isTrash(folderID(5)));
    EXPECT_TRUE(store.readable());
    EXPECT_EQ(TestSupport::folderListing(folder()), open);
}

TEST_F(UnwrittenStoreTest, QuestionsShareOneCopyUntilTheDatabaseOrItsLogChanges) {
    const auto writer = writerWithLog();
    {
        const NoteStoreStyles store{fixture.database};
        const NoteStoreStyles copy = store;  // as a worker thread gets it
        EXPECT_TRUE(store.isTrash(folderID(5)));
        EXPECT_TRUE(copy.isDefault(folderID(1)));
        EXPECT_EQ(copy.storedBody(noteID(101)).size(), 5u);
        // The threads ask through the shared copy at the same time and are joined before the count
        // is read, so a second copy taken in a race would show up as a count above 1.
        std::vector<std::thread> askers;
        for (int i = 0; i < 4; ++i)
            askers.emplace_back([&copy] { EXPECT_TRUE(copy.isTrash(folderID(4))); });
        for (auto& asker : askers)
            asker.join();
        EXPECT_EQ(store.snapshots->taken(), 1u);

        // A change that only reached the log is seen by the next question.
        ASSERT_EQ(sqlite3_exec(writer.get(), "update ZICCLOUDSYNCINGOBJECT set ZFOLDERTYPE = 0 where Z_PK = 5", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        // The first of these two questions takes the new copy and the second, through the other
        // store object, reuses it: the count goes from 1 to 2, not to 3.
        EXPECT_FALSE(copy.isTrash(folderID(5)));
        EXPECT_FALSE(store.isTrash(folderID(5)));
        EXPECT_EQ(store.snapshots->taken(), 2u);
        EXPECT_FALSE(fs::is_empty(fixture.snapshots));
    }
    EXPECT_TRUE(fs::is_empty(fixture.snapshots));  // the private copy went with the last store holding it
    EXPECT_TRUE(fs::is_empty(fixture.temporary));
}

TEST_F(UnwrittenStoreTest, TheProbeAnswersAsTheReadDoesWhateverTheTemporaryFolder) {
    const auto writer = writerWithLog();
    // The copies go to the helper's own cache folder: a temporary folder
    // that cannot be written plays no part.
    fixture.environment.set("TMPDIR", (fixture.root / "missing").string());
    {
        const NoteStoreStyles store{fixture.database};
        EXPECT_TRUE(store.readable());
        EXPECT_TRUE(store.isTrash(folderID(5)));
    }
    // A cache folder that cannot be made: the probe says so, as the read fails.
    TestSupport::writeFile(fixture.root / "not-a-folder", "");
    fixture.environment.set("XDG_CACHE_HOME", (fixture.root / "not-a-folder").string());
    const NoteStoreStyles store{fixture.database};
    EXPECT_FALSE(store.readable());
    EXPECT_THROW(store.isTrash(folderID(5)), NoteStoreStyles::Failure);
}

TEST_F(UnwrittenStoreTest, AWholeReadCopiesTheDatabaseOnce) {
    const auto writer = writerWithLog();
    const auto library = fixture.reader(NotesFixture::Store::database);
    const auto payload = ZorurAzaImport::buildImportPayload(
        {{folderID(1), "Notes", "Notes", 2, "iCloud"}, {folderID(2), "Work", "Notes/Work", 2, "iCloud"}}, library,
        std::nullopt);
    ASSERT_EQ(payload.at("notes").size(), 4u);
    EXPECT_TRUE(payload.at("notes").at(0).contains("storedBody"));
    EXPECT_TRUE(payload.at("notes").at(2).contains("storedBody"));
    // The count covers the whole build, including the stored bodies of notes 101 and 103. The
    // library passed in shares its snapshots with whatever copies the build makes, or the count
    // here would stay at 0.
    EXPECT_EQ(library.store->snapshots->taken(), 1u);
}

TEST_F(UnwrittenStoreTest, AUserWhoMayNotWriteTheFolderReadsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
    // Mode 0755 lets the other user enter and list these folders but not write to them, and 0644
    // below does the same for the database. Both levels need it, as a path can be followed only
    // through folders that may be entered.
    for (const fs::path& path : {fixture.root.path(), folder()})
        fs::permissions(path, fs::perms(0755));
    fs::permissions(fixture.database, fs::perms(0644));
    const fs::path tool = fixture.root / "notes_store_tool";
    fs::copy_file(TAVO_NOTES_STORE_TOOL, tool);
    fs::permissions(tool, fs::perms(0755));
    const fs::path scratch = fixture.root / "scratch";  // the user's own temporary folder
    fs::create_directory(scratch);
    // Writable for everybody, so that an empty scratch folder at the end means nothing was left
    // there, not that writing was impossible.
    fs::permissions(scratch, fs::perms(01777));
    const fs::path cache = fixture.root / "nobody-cache";  // the user's own cache folder
    fs::create_directory(cache);
    ASSERT_EQ(::chown(cache.c_str(), TestSupport::nobodyID, TestSupport::nobodyID), 0);
    // Takes the arguments by value so it can put the tool and database in front: {"trash", id}
    // becomes tool, database, "trash", id.
    const auto asNobody = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {tool.string(), fixture.database.string()});
        return TestSupport::runToolOrThrow(
            TestSupport::asNobody({{"TMPDIR", scratch.string()}, {"XDG_CACHE_HOME", cache.string()}}, arguments));
    };

    const std::string closed = TestSupport::folderListing(folder());
    EXPECT_EQ(asNobody({"readable"}), "true\n");
    EXPECT_EQ(asNobody({"trash", folderID(4)}), "true\n");
    EXPECT_EQ(TestSupport::folderListing(folder()), closed);

    const auto writer = writerWithLog();
    // The writer runs as root, so its side files belong to root; the other user needs read access
    // to them to see the change in the log. The listing is taken only after this.
    for (const char* side : {"-wal", "-shm"})
        fs::permissions(fs::path(fixture.database) += side, fs::perms(0644));
    const std::string open = TestSupport::folderListing(folder());
    EXPECT_EQ(asNobody({"trash", folderID(5)}), "true\n");
    EXPECT_EQ(TestSupport::folderListing(folder()), open);
    EXPECT_TRUE(fs::is_empty(scratch));
    // is_empty throws for a path that does not exist, so this also requires that the snapshots
    // folder was made in the user's own cache.
    EXPECT_TRUE(fs::is_empty(cache / "tavo-helper" / "snapshots"));
}

}  // namespace
