/*
 * Checks what adopting an earlier store does to captures and meta values. The earlier tables are
 * planted in the same database as the captures, which are linked to notes in them before
 * adoptEarlierStore runs. A mark in the meta values records success and turns later calls into
 * no-ops, so each test must plant its rows before the first call that succeeds.
 */
#include "NotesFixture.h"

#include "ZorurAza/Storage/SQLiteError.h"

namespace {

class EarlierStore : public TestSupport::NotesFixture {
protected:
    // The value and head_version columns have no type, so they keep numbers, text or null as
    // inserted.
    void plant() {
        db->run("create table meta (key text primary key, value)");
        db->run("create table note (id text primary key, privacy text, head_version, ciphertext)");
        db->run("create table outbox (id integer primary key, note_id text)");
    }
};

TEST_F(EarlierStore, WithoutEarlierTablesOnlyTheMarkIsWritten) {
    insert({.id = "a", .noteID = "elsewhere", .orgID = "o", .noteFilled = true});
    notes->adoptEarlierStore();
    EXPECT_EQ(store->meta("earlier_store_adopted"), "1");
    EXPECT_EQ(store->meta("org"), std::nullopt);
    EXPECT_EQ(record("a").noteID, "elsewhere");
}

TEST_F(EarlierStore, CopiesMissingTextValuesAndSettlesLinkedCaptures) {
    plant();
    // Only org is copied: capture_language is a number here, and the store gets its own value for
    // it below.
    db->run("insert into meta values ('org', 'earlier-org'), ('capture_language', 7)");
    notes->setMeta("capture_language", "de");
    // A head_version marks a note as created. The outbox row for pending then clears the filled
    // flag of capture b, while local has no version and costs capture c its link.
    db->run(
        "insert into note values ('sent', 'standard', 2, null), ('pending', 'standard', 5, null), "
        "('local', 'standard', null, null)");
    db->run("insert into outbox (note_id) values ('pending')");
    insert({.id = "a", .noteID = "sent", .orgID = "o", .noteFilled = true});
    insert({.id = "b", .noteID = "pending", .orgID = "o", .noteFilled = true});
    insert({.id = "c", .noteID = "local", .orgID = "o", .noteFilled = true, .serverWritten = true});
    insert({.id = "d", .noteID = "unknown", .orgID = "o"});
    // This note is in no earlier table either, but it bears the capture's own id, so unlike d the
    // capture is left alone.
    insert({.id = "own", .noteID = "own", .orgID = "o", .noteFilled = true});

    notes->adoptEarlierStore();
    EXPECT_EQ(store->meta("org"), "earlier-org");
    EXPECT_EQ(store->meta("capture_language"), "de");
    EXPECT_TRUE(record("a").noteCreated);
    EXPECT_TRUE(record("a").noteFilled);
    EXPECT_TRUE(record("b").noteCreated);
    EXPECT_FALSE(record("b").noteFilled);
    for (const char* id : {"c", "d"}) {
        const auto lost = record(id);
        EXPECT_EQ(lost.noteID, std::nullopt) << id;
        EXPECT_EQ(lost.orgID, std::nullopt) << id;
        EXPECT_FALSE(lost.noteFilled || lost.serverWritten) << id;
    }
    EXPECT_TRUE(record("own").noteFilled);
    EXPECT_FALSE(record("own").noteCreated);

    // Adopted once: a later change of the earlier tables is never read.
    db->run("update capture set note_created = 0 where id = 'a'");
    // The note sent is still planted, so a second reconcile would set the flag again.
    notes->adoptEarlierStore();
    EXPECT_FALSE(record("a").noteCreated);
}

TEST_F(EarlierStore, AFailedReconcileIsRolledBackAndTriedAgain) {
    plant();
    db->run("insert into meta values ('org', 'earlier-org')");
    db->run("insert into note values ('sent', 'standard', 2, null)");
    // Capture a keeps its note_id, while b must lose its link and so runs into the trigger on that
    // column.
    insert({.id = "a", .startedAt = 2, .noteID = "sent", .orgID = "o"});
    insert({.id = "b", .startedAt = 1, .noteID = "gone", .orgID = "o"});
    // The second capture's update fails after the first one's went in.
    db->run("create trigger refuse before update of note_id on capture begin select raise(abort, 'refused'); end");
    EXPECT_THROW(notes->adoptEarlierStore(), ZorurAza::SQLiteError);
    EXPECT_FALSE(record("a").noteCreated);  // rolled back with the rest
    EXPECT_EQ(store->meta("earlier_store_adopted"), std::nullopt);
    EXPECT_EQ(store->meta("org"), "earlier-org");  // copied before the failure: stays

    db->run("drop trigger refuse");
    // No mark was left by the failure, so the same call starts the reconcile afresh.
    notes->adoptEarlierStore();
    EXPECT_TRUE(record("a").noteCreated);
    EXPECT_EQ(record("b").noteID, std::nullopt);
    EXPECT_EQ(store->meta("earlier_store_adopted"), "1");
}

}  // namespace
