/*
 * Drives the sync of a single capture against a test server and checks which requests go out, in
 * which order, and what the row remembers afterwards. A test stores a capture with its recording
 * and transit key, sets the server's verdict or a failure rule, then syncs and compares the list
 * of operations with the flags. The flags decide what a later sync still owes, so several tests
 * sync the same capture twice. Recording size, note ownership, privacy and background jobs each
 * change the steps. The outcome counters add up over all syncs of one test.
 */
#include "ServerFixture.h"

#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Seal/Seal.h"

namespace {

using ZorurAza::Privacy;
using ZorurAza::ServerNotes;
using Ops = std::vector<std::string>;

class NoteSteps : public TestSupport::ServerFixture {
protected:
    // Without a person key nothing can be sealed for a private note. That is the starting point
    // here, and a test that needs sealing installs its own key.
    NoteSteps() {
        notes->setPersonKey([](ZorurAza::Session&, const ZorurAza::SupabaseHTTP&) { return std::nullopt; });
    }

    // A capture with its recording; standard notes get their transit key.
    void capture(const TestSupport::CaptureRow& row, std::size_t size = 1000) {
        // The row has to be stored before the transit keys are issued, because the keys are
        // requested for notes the store already knows.
        insert(row);
        writeAudio(row.id + ".wav", std::string(size, 'w'));
        notes->issueTransitKeys(token, *http);
    }
    void sync(const std::string& id, const std::set<std::string>& inFlight = {}) {
        // The row is read afresh on each call so that flags set by an earlier sync are seen. It
        // must have a note id, which is dereferenced unchecked on the next line.
        const auto row = record(id);
        notes->syncCapture(row, *row.noteID, org, notes->captureEndpoint(), session, *http, token, outcome, inFlight,
                           nullptr);
    }
    Ops syncOps(const std::string& id, const std::set<std::string>& inFlight = {}) {
        return opsOf([&] { sync(id, inFlight); });
    }
    std::string flags(const std::string& id) {
        // One letter for each flag, in a fixed order: A for audio uploaded, C for note created, F
        // for filled, W for written by the server. "AC--" is thus a created note that still lacks
        // its text.
        const auto row = record(id);
        return std::string(row.audioUploaded ? "A" : "-") + (row.noteCreated ? "C" : "-") +
               (row.noteFilled ? "F" : "-") + (row.serverWritten ? "W" : "-");
    }
    // The texts the server has taken in for a note, or null if it has none.
    nlohmann::json texts(const std::string& note) {
        return server.control("capture/texts").value(note, nlohmann::json());
    }
    // An earlier store's note that reached the server, known there too.
    void earlierNoteOnServer(const std::string& note) {
        db->run("create table if not exists meta (key text primary key, value)");
        db->run("create table if not exists note (id text primary key, privacy text, head_version, ciphertext)");
        db->run("create table if not exists outbox (id integer primary key, note_id text)");
        db->run("insert into note values (?, 'standard', 3, null)", {note});
        addNote(note, org, "standard");
    }

    ZorurAza::SyncOutcome outcome;
};

TEST_F(NoteSteps, OwnNoteOrdersByRecordingSizeAndFlags) {
    struct Case {
        std::string id;
        std::size_t size;
        bool created, uploaded;
        std::optional<std::string> text;
        Ops ops;
        std::string flags;
    };
    // A recording of exactly this size goes up before the note is created. One byte more and it
    // goes last, so that the text doesn't wait for a long upload.
    const std::size_t part = ServerNotes::defaultPartBytes;
    // Unset flags decide the steps. An uncreated note needs the aside question and a create, which
    // carries the text, while a created one only needs a fill. Blank text ends as "ACF-": nothing
    // is left to send, but the server wrote nothing. Without a transcript F stays off, so the fill
    // is still owed.
    const std::vector<Case> cases{
        {"small", part, false, false, "words", {"audio", "aside", "create"}, "ACFW"},
        {"large", part + 1, false, false, "words", {"aside", "create", "audio"}, "ACFW"},
        {"blank", 100, false, false, "  \n", {"audio", "aside", "create"}, "ACF-"},
        {"uploaded", 100, false, true, "words", {"aside", "create"}, "ACFW"},
        {"created", 100, true, false, "words", {"audio", "fill"}, "ACFW"},
        {"filling", 100, true, true, "words", {"fill"}, "ACFW"},
        {"quiet", 100, true, true, " ", {}, "ACF-"},
        {"untranscribed", 100, true, true, std::nullopt, {}, "AC--"},
    };
    for (const auto& c : cases) {
        capture({.id = c.id,
                 .state = c.text ? "transcribed" : "recorded",
                 .noteID = c.id,
                 .orgID = org,
                 .rawTranscript = c.text,
                 .audioUploaded = c.uploaded,
                 .noteCreated = c.created},
                c.size);
        // A row that claims its note is created needs that note on the server as well, or the fill
        // would have nothing to go into.
        if (c.created) addNote(c.id, org, "standard");
        // The verdict has to be "not aside", otherwise the sync would stop before the create.
        server.control("capture/verdict", {{"capture_id", c.id}, {"set_aside", false}});
        EXPECT_EQ(syncOps(c.id), c.ops) << c.id;
        EXPECT_EQ(flags(c.id), c.flags) << c.id;
    }
    EXPECT_EQ(texts("small"), nlohmann::json({"words"}));
    EXPECT_EQ(texts("filling"), nlohmann::json({"words"}));
    // The sync run is done with them: a second call sends nothing.
    for (const auto& c : cases)
        EXPECT_EQ(syncOps(c.id), Ops{}) << c.id;
}

TEST_F(NoteSteps, AnotherNoteWritesARowWhenItsNoteIsOnTheServer) {
    earlierNoteOnServer("old");
    capture({.id = "row",
             .state = "transcribed",
             .noteID = "old",
             .orgID = org,
             .rawTranscript = "more",
             .noteCreated = true});
    capture({.id = "unknown", .state = "transcribed", .noteID = "elsewhere", .orgID = org, .rawTranscript = "x"});
    // The note id differs from the capture id, so the capture is added to an existing note with
    // "row" instead of creating one. The text goes out with both "row" and "fill", which is why
    // the server lists "more" twice, yet capturesWritten and notesSent each rise by just one.
    EXPECT_EQ(syncOps("row"), (Ops{"audio", "row", "fill"}));
    EXPECT_EQ(flags("row"), "ACFW");
    EXPECT_EQ(texts("old"), nlohmann::json({"more", "more"}));
    EXPECT_EQ(outcome.capturesWritten, 1);
    EXPECT_EQ(outcome.notesSent, 1);
    EXPECT_EQ(syncOps("unknown"), Ops{});  // not created: no audio, no fill
    EXPECT_EQ(flags("unknown"), "----");
}

TEST_F(NoteSteps, JobsInFlightAreLeftToTheBackgroundUntilStale) {
    clockNow = 1010;
    capture({.id = "bg", .state = "transcribed", .noteID = "bg", .orgID = org, .rawTranscript = "x"});
    // A job is named by capture id and step. With a fill under way the foreground still sends the
    // recording, but neither asks the aside question nor creates the note.
    EXPECT_EQ(syncOps("bg", {"bg|fill"}), Ops{"audio"});
    EXPECT_EQ(flags("bg"), "A---");
    EXPECT_EQ(syncOps("bg", {"bg|create", "bg|transit"}), Ops{});
    // The clock moves to 1906 s, 901 s after the capture's end. The jobs now count as stale and
    // are ignored, whereas at 1010 s, 5 s after the end, they were respected.
    clockNow = 1000 + 5 + 901;  // the capture ended at 1005 s
    EXPECT_EQ(syncOps("bg", {"bg|create", "bg|transit"}), (Ops{"aside", "create"}));
    EXPECT_EQ(flags("bg"), "ACFW");
}

TEST_F(NoteSteps, ConflictsForgetTheKeyAndRefuse) {
    capture({.id = "rk",
             .state = "transcribed",
             .noteID = "rk",
             .orgID = org,
             .rawTranscript = "x",
             .audioUploaded = true,
             .noteCreated = true});
    addNote("rk", org, "standard");
    server.control("capture/note", {{"note_id", "rk"}, {"rekey", true}});
    // ADD_FAILURE catches the case where sync returns normally, which would otherwise skip the
    // check in the handler and pass unnoticed.
    try {
        sync("rk");
        ADD_FAILURE();
    } catch (const ServerNotes::Refused& refused) {
        EXPECT_EQ(refused, ServerNotes::Refused::server("fill", 409, "the transit key is gone"));
    }
    // The refused key is dropped from the store, so it can't be used for another attempt. F stays
    // off and the fill remains owed.
    EXPECT_FALSE(store->transitKey("rk"));
    EXPECT_EQ(flags("rk"), "AC--");

    // A private answer to "fill" turns into the sealed fill at once.
    capture({.id = "pv",
             .state = "transcribed",
             .noteID = "pv",
             .orgID = org,
             .rawTranscript = "hush",
             .audioUploaded = true,
             .noteCreated = true});
    addNote("pv", org, "standard");
    server.control("capture/note", {{"note_id", "pv"}, {"private", true}});
    const Platform::Bytes personKey(32, 4);
    // The lambda refers to the local personKey, which therefore has to outlive every later sync in
    // this test.
    notes->setPersonKey([&](ZorurAza::Session&, const ZorurAza::SupabaseHTTP&) { return personKey; });
    EXPECT_EQ(syncOps("pv"), (Ops{"fill", "seal"}));
    // F is set because the sealed text arrived, but W stays off: the server holds only ciphertext
    // and wrote no readable text.
    EXPECT_EQ(flags("pv"), "ACF-");
    EXPECT_EQ(notes->privacy(record("pv")), Privacy::private_);
    const auto sealed = server.control("capture/sealed")["pv"][0]["ciphertext"].get<std::string>();
    EXPECT_EQ(ZorurAza::Seal::openCapture(personKey, org, "pv", "pv", sealed).raw, "hush");

    // A create meeting a private note: refused, nothing flagged.
    capture({.id = "pc",
             .state = "transcribed",
             .noteID = "pc",
             .orgID = org,
             .rawTranscript = "x",
             .audioUploaded = true});
    server.control("capture/note", {{"note_id", "pc"}, {"private", true}});
    try {
        sync("pc");
        ADD_FAILURE();
    } catch (const ServerNotes::Refused& refused) {
        EXPECT_EQ(refused, ServerNotes::Refused::server("create", 409, "the note is private"));
    }
    EXPECT_EQ(flags("pc"), "A---");
}

TEST_F(NoteSteps, NothingSentWithoutAKey) {
    // Plain insert() is used instead of capture(), so no transit key is ever issued for this note.
    insert({.id = "nokey", .state = "transcribed", .noteID = "nokey", .orgID = org, .rawTranscript = "x"});
    writeAudio("nokey.wav", "w");
    EXPECT_THROW(
        try { sync("nokey"); } catch (const ServerNotes::Refused& refused) {
            EXPECT_EQ(refused.kind(), ServerNotes::Refused::Case::noTransitKey);
            throw;
        },
        ServerNotes::Refused);
    // A private capture without the person key: left alone, no failure.
    insert({.id = "priv", .state = "transcribed", .noteID = "priv", .orgID = org, .rawTranscript = "x"});
    // The kept note marks the capture private before the sync. The missing person key then makes
    // the sync skip it, while the missing transit key above is an error.
    store->keepNote("priv", TestSupport::keptNote("priv", Privacy::private_));
    EXPECT_EQ(syncOps("priv"), Ops{});
    EXPECT_EQ(flags("priv"), "----");
}

TEST_F(NoteSteps, ANonFatalAudioFailureStillCreatesThenFails) {
    capture({.id = "af", .state = "transcribed", .noteID = "af", .orgID = org, .rawTranscript = "x"});
    // The rule has no "times", so it stays in force and every upload in this test is refused.
    server.control("rules", {{"path", "storage/v1/object/captures/*"}, {"action", "refuse"}, {"status", 500}});
    EXPECT_THROW(
        try { sync("af"); } catch (const ServerNotes::Refused& refused) {
            EXPECT_EQ(refused.op(), "audio upload");
            throw;
        },
        ServerNotes::Refused);
    // The upload error is held back until the create has gone through, then thrown. Only A is
    // missing, so a later sync owes nothing but the recording.
    EXPECT_EQ(flags("af"), "-CFW");
}

// The server already holds the note (an earlier create's answer was lost):
// it answers the create "applied": false, so the transcript still goes in
// with "fill" rather than being taken as sent.
TEST_F(NoteSteps, ACreateTheServerDidNotApplyIsFollowedByFill) {
    capture({.id = "again",
             .state = "transcribed",
             .noteID = "again",
             .orgID = org,
             .rawTranscript = "words",
             .audioUploaded = true});
    server.control("capture/verdict", {{"capture_id", "again"}, {"set_aside", false}});
    // "skip" 1 lets the first POST, the aside question, pass. The second, the create, is handled
    // but its answer is lost, and "times" 1 leaves the retry alone.
    server.control(
        "rules",
        {{"path", "api/watch/capture"}, {"method", "POST"}, {"action", "lose-answer"}, {"skip", 1}, {"times", 1}});
    EXPECT_ANY_THROW(sync("again"));  // the create's answer never came
    EXPECT_EQ(flags("again"), "A---");

    // The aside question isn't repeated, because its verdict was stored during the first sync.
    EXPECT_EQ(syncOps("again"), (Ops{"create", "fill"}));
    EXPECT_EQ(flags("again"), "ACFW");
    EXPECT_EQ(outcome.notesSent, 2);        // the create and the fill
    EXPECT_EQ(outcome.capturesWritten, 0);  // the create's transcript was not taken
}

// While a background job carries the recording, the foreground sends every
// other step it owes but never the recording itself.
TEST_F(NoteSteps, AnAudioJobInFlightKeepsTheForegroundFromTheRecording) {
    clockNow = 1010;  // the captures ended at 1005 s: not stale
    earlierNoteOnServer("old");
    struct Case {
        std::string id, note;
        std::size_t size;
        bool created;
        std::set<std::string> jobs;
        Ops ops;
    };
    const std::size_t part = ServerNotes::defaultPartBytes;
    // Any job that moves the recording holds the foreground upload back, whether it is "transit",
    // one part of a split upload, "admit" or "audio". A file one byte over the part size makes two
    // parts, hence "2-of-2". In "busy" the aside question is under way too, and then the create
    // isn't sent either.
    const std::vector<Case> cases{
        {"small", "small", 100, false, {"small|transit"}, {"aside", "create"}},
        {"large", "large", part + 1, false, {"large|transit-part-2-of-2"}, {"aside", "create"}},
        {"created", "created", 100, true, {"created|admit"}, {"fill"}},
        {"added", "old", 100, true, {"added|transit"}, {"row", "fill"}},
        {"busy", "busy", 100, false, {"busy|audio", "busy|aside"}, {}},
    };
    for (const auto& c : cases) {
        capture({.id = c.id,
                 .state = "transcribed",
                 .noteID = c.note,
                 .orgID = org,
                 .rawTranscript = "words",
                 .noteCreated = c.created},
                c.size);
        // Only a capture with a note of its own needs one added here. "added" belongs to "old",
        // which earlierNoteOnServer has already put on the server.
        if (c.created && c.note == c.id) addNote(c.id, org, "standard");
        server.control("capture/verdict", {{"capture_id", c.id}, {"set_aside", false}});
        EXPECT_EQ(syncOps(c.id, c.jobs), c.ops) << c.id;
        // The flag stays off because this sync didn't upload anything. Setting it would claim a
        // recording that the background job may still fail to deliver.
        EXPECT_FALSE(record(c.id).audioUploaded) << c.id;
    }
}

}  // namespace
