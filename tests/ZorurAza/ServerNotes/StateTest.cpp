/*
 * Checks what ServerNotes reads out of the local database about a capture's note: its privacy,
 * whether it is unresolved, its view, its earlier row and its object path. A test inserts capture
 * rows, may keep a note or plant the tables of an earlier store, and then asks notes about the
 * record read back. The db, store and notes handles work on the same data, so SQL run beneath the
 * store shows up in the next answer. Unresolved captures are the exception: the tests call
 * invalidatePrivacy before they expect new ones to be known.
 */
#include "NotesFixture.h"

#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"

namespace {

using ZorurAza::KeptNote;
using ZorurAza::Privacy;
using ZorurAza::ServerNotes;

class NotesState : public TestSupport::NotesFixture {
protected:
    // The tables of an earlier store, with one note of each kind.
    void plantEarlierStore() {
        // Columns without a type keep a value as it was given, so head_version can hold 3, 2.9 or
        // null.
        db->run("create table meta (key text primary key, value)");
        db->run("create table note (id text primary key, privacy text, head_version, ciphertext)");
        db->run("create table outbox (id integer primary key, note_id text)");
        db->run("insert into note values ('shared', 'standard', 3, 'AQI=')");
        // A fractional head version still counts as a version: localNote reports this note as
        // known to the server, unlike draft, whose version is null.
        db->run("insert into note values ('secret', 'private', 2.9, null)");
        db->run("insert into note values ('draft', 'standard', null, null)");
        db->run("insert into outbox (note_id) values ('shared')");
    }
};

// Three sources answer in turn. Capture a points at the note secret, so the earlier row makes it
// private until a kept note says standard. Capture b has neither source and gets standard. An
// unresolved capture is private whatever its kept note says, as c shows at the end.
TEST_F(NotesState, PrivacyComesFromUnresolvedThenKeptThenEarlierNote) {
    plantEarlierStore();
    insert({.id = "a", .noteID = "secret", .orgID = "o"});
    insert({.id = "b", .noteID = "b", .orgID = "o"});
    EXPECT_EQ(notes->privacy(record("a")), Privacy::private_);  // the earlier note says so
    EXPECT_EQ(notes->privacy(record("b")), Privacy::standard);

    store->keepNote("a", TestSupport::keptNote("secret", Privacy::standard));
    EXPECT_EQ(notes->privacy(record("a")), Privacy::standard);  // the kept note wins

    // The note of c was created, but its recording is not uploaded and its text not filled, so
    // invalidatePrivacy makes it unresolved.
    insert({.id = "c", .state = "transcribed", .noteID = "c", .orgID = "o", .noteCreated = true});
    notes->invalidatePrivacy();
    EXPECT_TRUE(notes->isUnresolved("c"));
    EXPECT_TRUE(notes->isUnresolved("a"));  // another note, not created here
    EXPECT_FALSE(notes->isUnresolved("b"));
    store->keepNote("c", TestSupport::keptNote("c", Privacy::standard));
    EXPECT_EQ(notes->privacy(record("c")), Privacy::private_);

    // A failed read of the kept note falls through to standard.
    insert({.id = "d"});
    // Dropping the earlier table and renaming the kept one takes away both sources, and privacy
    // must still answer instead of throwing.
    db->run("drop table note");
    db->run("alter table capture_note rename to capture_note_gone");
    EXPECT_EQ(notes->privacy(record("d")), Privacy::standard);
}

// Four captures each miss one condition: rec is still recording, none has no note id, done has its
// audio uploaded and its note filled, and fresh has no created note.
TEST_F(NotesState, InvalidateAddsOnlyUnfinishedCapturesWithANote) {
    insert({.id = "rec", .state = "recording", .noteID = "rec", .noteCreated = true});
    insert({.id = "none", .noteCreated = true});
    insert({.id = "done",
            .state = "transcribed",
            .noteID = "done",
            .audioUploaded = true,
            .noteCreated = true,
            .noteFilled = true});
    // The text is filled but the recording is not uploaded, and that one open step is enough to
    // stay unresolved.
    insert({.id = "half", .state = "transcribed", .noteID = "half", .noteCreated = true, .noteFilled = true});
    insert({.id = "fresh", .noteID = "fresh"});
    notes->invalidatePrivacy();
    for (const char* id : {"rec", "none", "done", "fresh"})
        EXPECT_FALSE(notes->isUnresolved(id)) << id;
    EXPECT_TRUE(notes->isUnresolved("half"));
}

// The fields of LocalNote are, in order: private, has a head version, the ciphertext, and waiting
// in the outbox. For shared that gives false, true, its ciphertext and true, because it is
// standard at version 3 with an outbox row.
TEST_F(NotesState, LocalNoteReadsTheEarlierRow) {
    insert({.id = "own", .noteID = "own"});
    EXPECT_EQ(notes->localNote(record("own")), std::nullopt);  // no query at all: no tables yet
    insert({.id = "a", .noteID = "shared"});
    // This capture points at another note, yet the absent tables give an empty answer, not an
    // error.
    EXPECT_EQ(notes->localNote(record("a")), std::nullopt);
    // The tables appear after the first lookups, so the second lookup for a also shows that their
    // absence is not remembered.
    plantEarlierStore();
    insert({.id = "b", .noteID = "secret"});
    insert({.id = "c", .noteID = "draft"});
    insert({.id = "d", .noteID = "missing"});
    EXPECT_EQ(notes->localNote(record("a")), (ZorurAza::LocalNote{false, true, "AQI=", true}));
    EXPECT_EQ(notes->localNote(record("b")), (ZorurAza::LocalNote{true, true, std::nullopt, false}));
    EXPECT_EQ(notes->localNote(record("c")), (ZorurAza::LocalNote{false, false, std::nullopt, false}));
    EXPECT_EQ(notes->localNote(record("d")), std::nullopt);
}

TEST_F(NotesState, ViewShowsWhatThePrivacyAllows) {
    insert({.id = "none"});
    EXPECT_EQ(notes->view(record("none")), std::nullopt);
    // There is a transcript and the note is not yet filled with it, so neither flag of the view is
    // set.
    insert({.id = "a", .noteID = "a", .rawTranscript = "x", .noteCreated = true});
    auto view = notes->view(record("a"));
    ASSERT_TRUE(view);
    EXPECT_EQ(*view,
              (ZorurAza::CaptureNote{"a", std::nullopt, Privacy::standard, false, false, std::nullopt, std::nullopt}));
    insert({.id = "b", .noteID = "b", .noteCreated = true});
    EXPECT_TRUE(notes->view(record("b"))->synced);  // no transcript to fill

    store->keepNote("a", KeptNote{"a", Privacy::standard, "body", true, false, 4, "line", "text"});
    EXPECT_EQ(*notes->view(record("a")),
              (ZorurAza::CaptureNote{"a", "body", Privacy::standard, false, true, "line", "text"}));
    // Only the privacy column changes and the row still holds its texts. The view must therefore
    // withhold the body and the last two texts itself, while the id and the flags stay.
    db->run("update capture_note set privacy = 'private' where capture_id = 'a'");
    EXPECT_EQ(*notes->view(record("a")),
              (ZorurAza::CaptureNote{"a", std::nullopt, Privacy::private_, false, true, std::nullopt, std::nullopt}));
}

// A capture still recording gets no note, and one linked to a note keeps that link. Only free is
// seeded, with its own id as note id and the org passed in. The adoption mark is set even though
// there is no earlier store here.
TEST_F(NotesState, MaterializeSeedsOwnNotes) {
    insert({.id = "rec", .state = "recording"});
    insert({.id = "linked", .noteID = "other", .orgID = "o1"});
    insert({.id = "free", .state = "transcribed"});
    notes->materialize("o2");
    EXPECT_EQ(record("rec").noteID, std::nullopt);
    EXPECT_EQ(record("linked").noteID, "other");
    EXPECT_EQ(record("free").noteID, "free");
    EXPECT_EQ(record("free").orgID, "o2");
    EXPECT_EQ(store->meta("earlier_store_adopted"), "1");
}

// The path is org, note, capture. Without a note id the capture's own id takes the note's place,
// which gives A/c/c.wav; a private note changes the ending from .wav to .sealed.
TEST_F(NotesState, AudioPathAndSize) {
    insert({.id = "c"});
    EXPECT_EQ(notes->audioPath(record("c"), "A"), "A/c/c.wav");
    insert({.id = "p", .noteID = "B"});
    store->keepNote("p", TestSupport::keptNote("B", Privacy::private_));
    EXPECT_EQ(notes->audioPath(record("p"), "A"), "A/B/p.sealed");

    EXPECT_EQ(notes->audioSize(record("c")), 0);  // no file
    writeAudio("c.wav", std::string(1234, 'x'));
    EXPECT_EQ(notes->audioSize(record("c")), 1234);
}

// An id that would move the object elsewhere in the bucket fails the step;
// other reserved bytes are encoded in the request path.
TEST_F(NotesState, ObjectPathsRefuseIdsThatMoveTheObject) {
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
        // The lengths of the bad ids are 0, 1, 2, 3 and 4, so the capture ids c0x to c4x are
        // distinct.
        insert({.id = "c" + std::to_string(std::string(bad).size()) + "x", .noteID = std::string(bad)});
    }
    // The empty note id must fail as well: it is a value, and does not fall back to the capture's
    // id as an absent one does.
    for (const auto& capture : store->all()) {
        try {
            notes->audioPath(capture, "org");
            ADD_FAILURE() << "a note id \"" << *capture.noteID << "\" made a path";
        } catch (const ZorurAza::WireError& error) {
            EXPECT_EQ(error.kind(), ZorurAza::WireError::Case::shape);
            EXPECT_TRUE(std::string(error.what()).starts_with("unexpected shape: bad path ")) << error.what();
        }
    }
    // The org is checked like the note id, and a ready path is checked segment by segment, so a
    // dot pair or an empty segment in the middle is refused too.
    EXPECT_THROW(ZorurAza::ObjectPath::object("..", "n", "c", ".wav"), ZorurAza::WireError);
    EXPECT_THROW(ZorurAza::ObjectPath::storePath("o/../c.wav"), ZorurAza::WireError);
    EXPECT_THROW(ZorurAza::ObjectPath::infoPath("o//c.wav"), ZorurAza::WireError);
    EXPECT_EQ(ZorurAza::ObjectPath::storePath("o/n?x#y/c 1%.wav"),
              "storage/v1/object/captures/o/n%3Fx%23y/c%201%25.wav");
    EXPECT_EQ(ZorurAza::ObjectPath::infoPath("o/n/c.sealed.part-1-of-2"),
              "storage/v1/object/info/captures/o/n/c.sealed.part-1-of-2");
}

TEST_F(NotesState, ForgetTransitKeyMarksPrivateOnlyWhenAsked) {
    store->addTransitKeys({{"n1", "K1", Platform::Bytes(32, 1)}, {"n2", "K2", Platform::Bytes(32, 2)}},
                          ZorurAza::CaptureStore::Taken::yes);
    store->keepNote("a", KeptNote{"n1", Privacy::standard, "body", true, true, 7, "l", "t"});
    // The key was added under n1 and is forgotten under N1, so the case of a note id must not
    // matter.
    notes->forgetTransitKey(ServerNotes::Forget::keyOnly, "a", "N1");
    EXPECT_EQ(store->transitKey("n1"), std::nullopt);
    EXPECT_EQ(store->kept("a")->privacy, Privacy::standard);

    // Marking rewrites the kept note of a: it now names n2, is private and has lost its three
    // texts, while both flags and the number 7 stay.
    notes->forgetTransitKey(ServerNotes::Forget::keyAndMarkPrivate, "a", "n2");
    EXPECT_EQ(store->transitKey("n2"), std::nullopt);
    EXPECT_EQ(*store->kept("a"),
              (KeptNote{"n2", Privacy::private_, std::nullopt, true, true, 7, std::nullopt, std::nullopt}));
    // Capture b has no kept note and n3 no key, yet marking still creates a private kept note.
    notes->forgetTransitKey(ServerNotes::Forget::keyAndMarkPrivate, "b", "n3");
    EXPECT_EQ(*store->kept("b"), TestSupport::keptNote("n3", Privacy::private_));
}

TEST_F(NotesState, EndpointNeedsAWebOrigin) {
    EXPECT_EQ(notes->captureEndpoint(), "https://app.example/api/watch/capture");
    // The same store without a web origin: the object can be built, and only asking for the
    // endpoint is refused.
    ServerNotes none(*store, std::nullopt);
    EXPECT_THROW(none.captureEndpoint(), ServerNotes::Refused);
}

}  // namespace
