/*
 * Checks how a capture store creates, migrates and refuses SQLite files, and how stored rows turn
 * back into records. The schema tests write tables by hand in the layout they need, open the store
 * over them, and compare the schema, the rows and the files before and after. The expected
 * statements stand here apart from the store's own, so a change of its schema has to be made in
 * both places. The decode tests pass rows straight to static functions and need no database. The
 * refusal tests make their files with the sqlite3 command-line tool, which has to be installed.
 */
#include "StoreFixture.h"

#include "tests/Support/RunTool.h"

#include <sys/stat.h>

using namespace TestSupport;
using namespace ZorurAza;
namespace fs = std::filesystem;

namespace {

// The schema as the store must lay it down, written out here on its own.
const char* const firstCapture =
    "create table if not exists capture (\n"
    "  id text primary key, state text not null, audio_file text not null, started_at real not null,\n"
    "  duration_ms integer, recovered integer not null default 0, note_id text, org_id text,\n"
    "  raw_transcript text, transcribed_by text, attempts integer not null default 0, last_error text,\n"
    "  audio_uploaded integer not null default 0, server_written integer not null default 0\n"
    ")";
const char* const stateIndex = "create index if not exists capture_state_idx on capture (state)";
const char* const metaTable = "create table if not exists capture_meta (key text primary key, value text not null)";
const char* const firstCaptureNote =
    "create table if not exists capture_note (\n"
    "  capture_id text primary key, note_id text not null, privacy text not null, body text,\n"
    "  deleted integer not null default 0, waiting integer not null default 0, version integer\n"
    ")";
const char* const transitTable =
    "create table if not exists transit_key (\n"
    "  note_id text primary key, key_id text not null, key text not null, taken integer not null default 0\n"
    ")";
// Keep these in the order the store adds them: SQLite appends each new column to the table's
// stored statement, so another order within one table gives another sql text in the comparison.
// Tests also pick entries by index (0, 1 and 6), so an entry put in the middle changes what they
// build.
const char* const laterColumns[] = {
    "alter table capture add column note_filled integer not null default 0",
    "alter table capture add column language text",
    "alter table capture add column note_created integer not null default 0",
    "alter table capture add column surface text",
    "alter table capture add column speech_end_ms integer",
    "alter table capture add column heard_transcript text",
    "alter table capture_note add column line text",
    "alter table capture_note add column plain_text text",
};

std::vector<std::string> columns(Database& db, const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : db.query("pragma table_info(" + table + ")"))
        names.push_back(*asString(row, "name"));
    return names;
}

// Sorting by name makes two databases comparable even if their objects were created in a different
// order. The sql column holds the statement text, so a changed type, default or line break inside
// a table definition counts as a difference.
std::vector<SQLRow> schema(Database& db) {
    return db.query("select type, name, tbl_name, sql from sqlite_master order by name");
}

// SQLite raises this counter itself when the schema changes, so an equal value before and after
// means that no column, table or index was added.
std::int64_t schemaVersion(Database& db) { return *asInt(db.query("pragma schema_version").front(), "schema_version"); }

// Puts the rows of three tables into one list, each part sorted by its primary key, so that one
// index means the same row before and after a migration. The transit_key table is left out.
std::vector<SQLRow> everyRow(Database& db) {
    auto rows = db.query("select * from capture order by id");
    for (auto& row : db.query("select * from capture_note order by capture_id"))
        rows.push_back(row);
    for (auto& row : db.query("select * from capture_meta order by key"))
        rows.push_back(row);
    return rows;
}

// Has no SetUp that opens the store, so a test can first lay down an older layout and then call
// open() itself.
class SchemaTest : public StoreFixture {
protected:
    // A store of the first layout, before any column was added.
    void buildFirstLayout() {
        db = CaptureStore::openDatabase(root / "store.sqlite");
        for (const char* statement : {firstCapture, stateIndex, metaTable, firstCaptureNote, transitTable}) {
            db->run(statement);
        }
        // The three captures separate the conditions for note_filled: t-note is transcribed and
        // has a note, t-bare is transcribed without a note, and r-note has a note but no
        // transcription. Only t-note may come out as filled.
        insertCapture("t-note", "transcribed", 10);
        db->run("update capture set note_id = 'n1', raw_transcript = 'hello' where id = 't-note'");
        insertCapture("t-bare", "transcribed", 11);
        insertCapture("r-note", "recorded", 12);
        db->run("update capture set note_id = 'n2' where id = 'r-note'");
        db->run(
            "insert into capture_note (capture_id, note_id, privacy, body) values ('t-note', 'n1', 'standard', 'b')");
        db->run("insert into capture_meta (key, value) values ('queue_device', 'watch-1')");
    }
};

}  // namespace

TEST_F(SchemaTest, EmptyDatabaseGetsExactlyTheSchemaOfTheStatements) {
    open();
    EXPECT_EQ(columns(*db, "capture"),
              (std::vector<std::string>{
                  "id",        "state",        "audio_file",     "started_at",     "duration_ms",
                  "recovered", "note_id",      "org_id",         "raw_transcript", "transcribed_by",
                  "attempts",  "last_error",   "audio_uploaded", "server_written", "note_filled",
                  "language",  "note_created", "surface",        "speech_end_ms",  "heard_transcript"}));
    EXPECT_EQ(columns(*db, "capture_note"),
              (std::vector<std::string>{"capture_id", "note_id", "privacy", "body", "deleted", "waiting", "version",
                                        "line", "plain_text"}));

    // The reference goes through the first layout and then each added column, so a new store has
    // to end with the same stored statement text as one that was migrated step by step.
    Database reference;
    for (const char* statement : {firstCapture, stateIndex, metaTable, firstCaptureNote, transitTable}) {
        reference.run(statement);
    }
    for (const char* statement : laterColumns)
        reference.run(statement);
    EXPECT_EQ(schema(*db), schema(reference));
    EXPECT_TRUE(fs::is_directory(root / "Audio"));
}

TEST_F(SchemaTest, OlderStoreMigratesColumnByColumnAndKeepsEveryRow) {
    buildFirstLayout();
    const auto before = everyRow(*db);
    open();

    // The first layout has 14 columns in capture and 7 in capture_note; six and two later ones
    // make 20 and 9.
    EXPECT_EQ(columns(*db, "capture").size(), 20u);
    EXPECT_EQ(columns(*db, "capture_note").size(), 9u);
    // Transcribed and attached before the column existed: filled.
    EXPECT_TRUE(store->capture("t-note")->noteFilled);
    EXPECT_FALSE(store->capture("t-bare")->noteFilled);
    EXPECT_FALSE(store->capture("r-note")->noteFilled);
    EXPECT_EQ(store->all().size(), 3u);
    EXPECT_EQ(store->kept("t-note")->body, "b");
    EXPECT_EQ(store->meta("queue_device"), "watch-1");

    // Every old value is still there; only the new columns were added.
    const auto after = everyRow(*db);
    // Asserted, not just expected, because the loop below reads after[i] for each old row.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        for (const auto& [column, value] : before[i])
            EXPECT_EQ(after[i].at(column), value) << column;
    }

    // Opening again changes neither the schema nor a row.
    const auto version = schemaVersion(*db);
    // Taken after the migration, so the second open() is compared on the new columns too, this
    // time by full equality.
    const auto settled = everyRow(*db);
    open();
    EXPECT_EQ(schemaVersion(*db), version);
    EXPECT_EQ(everyRow(*db), settled);
}

TEST_F(SchemaTest, StoreHalfWayThroughItsMigrationsGetsTheRest) {
    buildFirstLayout();
    // Adding a column that exists is an error in SQLite, so the store has to find out for each
    // column whether it is still missing.
    db->run(laterColumns[0]);
    db->run(laterColumns[1]);
    // This is the line column of capture_note, added while the capture columns at 2 to 5 are still
    // missing. The gap lies in the middle of the list, so counting the steps already done would
    // not be enough.
    db->run(laterColumns[6]);
    // A value in a column that is already there must survive the remaining steps.
    db->run("update capture set language = 'de' where id = 't-bare'");
    open();
    EXPECT_EQ(columns(*db, "capture").size(), 20u);
    EXPECT_EQ(columns(*db, "capture_note").size(), 9u);
    // note_filled was already there: its follow-up does not run again.
    EXPECT_FALSE(store->capture("t-note")->noteFilled);
    EXPECT_EQ(store->capture("t-bare")->language, CaptureLanguage::fromCode("de"));
}

TEST_F(SchemaTest, FailedMigrationLeavesNeitherItsColumnNorItsFollowUp) {
    buildFirstLayout();
    // Adding note_filled still works under this trigger, but the update that fills it for old rows
    // is aborted. Both have to be undone together: if the column stayed, the next open() would
    // take it as migrated, skip the follow-up and leave t-note unfilled for good.
    db->run("create trigger refuse before update on capture begin select raise(abort, 'refused'); end");
    EXPECT_THROW(open(), SQLiteError);
    const auto afterFailure = columns(*db, "capture");
    // Still the 14 columns of the first layout, so note_filled was rolled back and no later column
    // was added after the failure.
    EXPECT_EQ(afterFailure.size(), 14u);

    db->run("drop trigger refuse");
    // The same database now migrates from where it stopped, and the follow-up runs with it.
    open();
    EXPECT_EQ(columns(*db, "capture").size(), 20u);
    EXPECT_TRUE(store->capture("t-note")->noteFilled);
}

TEST_F(SchemaTest, StoreFileIsPrivateAndAnAudioFolderThatCannotBeMadeFails) {
    // Nothing in this test makes the support folder, so it has to be created on the way to opening
    // the file.
    const auto file = root / "support" / "store.sqlite";
    auto database = CaptureStore::openDatabase(file);
    CaptureStore made(database, root / "support" / "Audio");
    made.setMeta("k", "v");  // the write-ahead log now exists
    // The mask keeps the nine read, write and execute bits and drops the others, such as a
    // set-group-id bit that a folder can inherit from its parent.
    auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(root / "support"), fs::perms::owner_all);
    EXPECT_EQ(mode(root / "support" / "Audio"), fs::perms::owner_all);
    EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(root / "support" / "store.sqlite-wal"), fs::perms::owner_read | fs::perms::owner_write);

    // A store file left readable by others is made private when opened.
    const auto loose = root / "loose.sqlite";
    auto looseDb = Database::open(loose.string());
    looseDb->run(firstCapture);
    ::chmod(loose.c_str(), 0644);
    // The mode was loosened after the connection was opened, so it is the constructor that has to
    // bring 0644 back to 0600.
    CaptureStore tightened(looseDb, root / "LooseAudio");
    EXPECT_EQ(mode(loose), fs::perms::owner_read | fs::perms::owner_write);

    // A plain file stands where a folder is needed, so nothing can be created below it. Unlike a
    // folder without write permission, this also stops a test that runs as root.
    writeFile(root / "blocked");
    EXPECT_THROW(CaptureStore(database, root / "blocked" / "Audio"), std::system_error);
}

TEST(CaptureDecodeTest, RowsDecodeByTheirReadings) {
    SQLRow row{{"id", "c1"},
               {"state", "paused"},
               {"audio_file", "c1.wav"},
               {"started_at", 1700000000},
               {"attempts", nullptr},
               {"note_filled", 2},
               {"recovered", "1"},
               {"audio_uploaded", 1},
               {"surface", "apple_watch"},
               {"language", "xx"},
               {"duration_ms", 2.9},
               {"speech_end_ms", nullptr}};
    auto record = CaptureStore::decodeCapture(row);
    // An unknown state such as "paused" reads as recorded, so the row still decodes.
    EXPECT_EQ(record.state, CaptureState::recorded);
    EXPECT_EQ(record.startedAt, seconds(1700000000));
    EXPECT_EQ(record.attempts, 0);
    // The row holds 2 here: a flag is not simply read as "anything but zero".
    EXPECT_FALSE(record.noteFilled);
    EXPECT_FALSE(record.recovered);  // text "1" is not the integer 1
    EXPECT_TRUE(record.audioUploaded);
    // A surface or language that the decoder does not accept reads as none and does not spoil the
    // rest of the record.
    EXPECT_EQ(record.surface, std::nullopt);
    EXPECT_EQ(record.language, std::nullopt);
    // The stored 2.9 is cut, not rounded up to 3.
    EXPECT_EQ(record.durationMs, 2);
    EXPECT_EQ(record.speechEndMs, std::nullopt);
    EXPECT_EQ(record.heardTranscript, std::nullopt);  // a missing column reads as none

    struct Start {
        SQLValue stored;
        CaptureTime expected;
    };
    // A real number keeps its fraction, while text, null and a number far beyond the clock's range
    // (1e300) give the default time instead of an overflow.
    for (const auto& start : {Start{1.5, seconds(1.5)}, Start{"1700000000", CaptureTime{}},
                              Start{nullptr, CaptureTime{}}, Start{1e300, CaptureTime{}}}) {
        row["started_at"] = start.stored;
        EXPECT_EQ(CaptureStore::decodeCapture(row).startedAt, start.expected) << start.stored;
    }

    row["state"] = "transcribed";
    row["surface"] = "apple_share";
    // The blanks and the region are ignored, and "nb" gives the same language as "no".
    row["language"] = " nb-NO ";
    record = CaptureStore::decodeCapture(row);
    EXPECT_EQ(record.state, CaptureState::transcribed);
    EXPECT_EQ(record.surface, CaptureSurface::share);
    EXPECT_EQ(record.language, CaptureLanguage::fromCode("no"));

    const SQLRow kept{{"note_id", "n"}, {"privacy", "Private"}, {"deleted", 1}, {"waiting", 3}, {"version", 7}};
    const auto note = CaptureStore::decodeKeptNote(kept);
    EXPECT_EQ(note.privacy, Privacy::standard);
    EXPECT_TRUE(note.deleted);
    // The stored 3 does not set a flag, just as 2 did not above; version is a plain number and
    // keeps its 7.
    EXPECT_FALSE(note.waiting);
    EXPECT_EQ(note.version, 7);
}

TEST(CaptureDecodeTest, TransitKeyRowNeedsExactlyThirtyTwoBytesOfBase64) {
    const std::string key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    SQLRow row{{"note_id", "n"}, {"key_id", "K-1"}, {"key", key32}};
    const auto key = CaptureStore::decodeTransitKey(row);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key.size(), 32u);
    EXPECT_EQ(key->key[31], 31);

    row["key"] = "AAECAwQFBgcICQoL\n  DA0ODxAREhMUFRYXGBkaGxwdHh8=\r\n";  // wrapped on the way
    EXPECT_TRUE(CaptureStore::decodeTransitKey(row));
    // None of these may throw: 24 characters ending in two padding signs give only 16 bytes, and
    // the others are no base64, no value and no text.
    for (const SQLValue& bad :
         {SQLValue("AAECAwQFBgcICQoLDA0ODw=="), SQLValue("not base64!"), SQLValue(nullptr), SQLValue(32)}) {
        row["key"] = bad;
        EXPECT_EQ(CaptureStore::decodeTransitKey(row), std::nullopt) << bad;
    }
}

TEST_F(SchemaTest, AForeignCaptureTableIsNamedPlainlyAndItsFileLeftAsItWas) {
    // Someone else's database, in the rollback journal mode, with a table
    // that happens to be called "capture".
    const auto file = root / "other.sqlite";
    // Made by the external tool, so that none of the store's own connection settings have touched
    // the file beforehand.
    TestSupport::runToolOrThrow({"sqlite3", file.string(),
                                 "create table capture (id integer primary key, body text); insert into capture "
                                 "(body) values ('theirs');"});
    auto journalMode = [&] {
        std::ifstream in(file, std::ios::binary);
        // The byte at offset 18 of the SQLite header is the write version. Reading it raw leaves
        // the file alone, which asking through a new connection might not.
        in.seekg(18);
        return in.get();  // 1: rollback journal, 2: write-ahead log
    };
    ASSERT_EQ(journalMode(), 1);
    // Switching to the write-ahead log rewrites the header even if no table is touched, so the
    // time is compared as well as the mode.
    const auto before = fs::last_write_time(file);

    try {
        CaptureStore::openDatabase(file);
        FAIL() << "a foreign file was opened as a store";
    } catch (const NotACaptureStoreError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "not a capture store: " + file.string() + " has a table \"capture\" without the column \"state\"");
    }
    EXPECT_EQ(journalMode(), 1);
    EXPECT_EQ(fs::last_write_time(file), before);

    // Handed an open connection, the store still changes nothing in it.
    auto foreign = Database::open(file.string());
    // The refusal has to come before the constructor creates a table or the audio folder; both are
    // checked after the throw.
    const auto tables = foreign->query("select name from sqlite_master order by name");
    EXPECT_THROW(CaptureStore(foreign, root / "Audio"), NotACaptureStoreError);
    EXPECT_EQ(foreign->query("select name from sqlite_master order by name"), tables);
    EXPECT_FALSE(fs::exists(root / "Audio"));
}

// A database that holds only another program's tables is refused byte for
// byte, whether opened here or handed over open; an earlier store's tables
// alone are the start of a capture store.
TEST_F(SchemaTest, OnlyAnotherProgramsTablesAreRefusedAndLeftAsTheyWere) {
    // Compares raw bytes, so a change in the header shows too, which no query of the tables would
    // reveal.
    const auto readFile = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The ours field selects the expected outcome: the lone table t has to be refused, while meta,
    // note and outbox are accepted and get a capture table beside them.
    const struct {
        const char* name;
        const char* sql;
        bool ours;
    } cases[] = {
        {"another program's", "create table t (x); insert into t values ('theirs');", false},
        {"an earlier store's",
         "create table meta (key text primary key, value); create table note (id text primary key, privacy text, "
         "head_version, ciphertext); create table outbox (id integer primary key, note_id text);",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = root / (std::string(c.ours ? "earlier" : "other") + ".sqlite");
        TestSupport::runToolOrThrow({"sqlite3", file.string(), c.sql});
        const auto before = readFile(file);
        if (c.ours) {
            CaptureStore store(CaptureStore::openDatabase(file), root / "Audio");
            EXPECT_FALSE(store.db()->query("select name from sqlite_master where name = 'capture'").empty());
            // The store has added its tables to this file, so it can no longer match the bytes
            // read before.
            continue;
        }
        try {
            CaptureStore::openDatabase(file);
            FAIL() << "a foreign file was opened as a store";
        } catch (const NotACaptureStoreError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "not a capture store: " + file.string() + " holds another program's tables (\"t\")");
        }
        EXPECT_EQ(readFile(file), before);
        auto foreign = Database::open(file.string());
        EXPECT_THROW(CaptureStore(foreign, root / "Audio"), NotACaptureStoreError);
        // One object is the foreign table t alone, without any table or index of the store.
        EXPECT_EQ(foreign->query("select name from sqlite_master").size(), 1u);
    }
}

// The four names show how narrow the clean-up is. The one with a leading dot and six characters
// after the audio file's name goes; the finished copy, .keep and the name with the short ending
// .tmp stay.
TEST_F(SchemaTest, OpeningRemovesWhatASpeechCopyCutOffHalfWayLeftBehind) {
    const auto speech = root / "Audio" / "speech";
    writeFile(speech / ".a1.wav.Xy12Zq");  // made, never renamed
    writeFile(speech / "a1.wav");          // a finished copy
    writeFile(speech / ".keep");           // not one of ours
    writeFile(speech / ".b.wav.tmp");
    open();
    EXPECT_FALSE(fs::exists(speech / ".a1.wav.Xy12Zq"));
    EXPECT_TRUE(fs::exists(speech / "a1.wav"));
    EXPECT_TRUE(fs::exists(speech / ".keep"));
    EXPECT_TRUE(fs::exists(speech / ".b.wav.tmp"));
}
