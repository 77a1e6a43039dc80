/*
 * Runs the server notes code against a test server to check two flows: reading back the notes the
 * server kept, and asking whether a capture should be set aside. In the first, a listing is loaded
 * into the server, fetched once, and its effects are read from the capture rows, the kept notes
 * and the aside marks. In the second, a capture row is inserted and the question asked, and the
 * answer has to show up as a mark under "aside:" plus the capture id. Both flows also cover
 * refusals, which surface as exceptions whose text the tests compare.
 */
#include "ServerFixture.h"

#include "ZorurAza/Network/AuthError.h"

namespace {

using ZorurAza::Aside;
using ZorurAza::CaptureState;
using ZorurAza::Privacy;
using ZorurAza::ServerNotes;

// Tests here call list() first and fetch() second, since a fetch only sees the rows the server
// holds at that moment.
class KeptNotes : public TestSupport::ServerFixture {
protected:
    void list(const nlohmann::json& rows) { server.control("capture/listing", {{"rows", rows}}); }
    void fetch() { notes->fetchKeptNotes(notes->captureEndpoint(), *http, token); }
    // Turns a refusal into its text so it can be compared. Only Refused is caught, so an AuthError
    // passes through and fails the test instead of being mistaken for a refusal.
    std::string refusal() {
        try {
            fetch();
        } catch (const ServerNotes::Refused& error) {
            return error.what();
        }
        return "(no refusal)";
    }
};

TEST_F(KeptNotes, RowsBecomeKeptNotesAndFinishWaitingCaptures) {
    // The five rows differ in what a fetched body may change: two wait for text, one already has
    // its own transcript, one is private on the server, and one is still recording. "gone" and
    // "nonote" are listed below without a capture row.
    insert({.id = "waits", .noteID = "n1"});
    insert({.id = "done", .state = "transcribed", .noteID = "n2", .rawTranscript = "mine"});
    insert({.id = "blank", .noteID = "n3"});
    insert({.id = "secret", .noteID = "n4"});
    insert({.id = "rec", .state = "recording"});
    list({
        {{"capture_id", "waits"}, {"note_id", "n1"}, {"body", " call mum "}, {"version", 3.7}, {"line", "Call"}},
        {{"capture_id", "done"}, {"note_id", "n2"}, {"body", "theirs"}, {"version", 18446744073709551615u}},
        {{"capture_id", "blank"}, {"note_id", "n3"}, {"body", "   "}, {"version", 1e300}, {"waiting", true}},
        {{"capture_id", "secret"}, {"note_id", "n4"}, {"privacy", "private"}, {"body", "hidden"}, {"text", "t"}},
        {{"capture_id", "rec"}, {"note_id", "n5"}, {"body", "x"}},
        {{"capture_id", "gone"}, {"note_id", "n6"}, {"privacy", "PRIVATE"}, {"deleted", "yes"}},
        {{"capture_id", "nonote"}, {"body", "x"}},
    });
    fetch();

    const auto waits = record("waits");
    EXPECT_EQ(waits.state, CaptureState::transcribed);
    EXPECT_EQ(waits.rawTranscript, " call mum ");
    EXPECT_EQ(waits.transcribedBy, "server");
    EXPECT_TRUE(waits.noteCreated && waits.noteFilled && waits.serverWritten);
    // The body is kept with its outer spaces, and the fractional version 3.7 is cut to 3.
    EXPECT_EQ(store->kept("waits"),
              (ZorurAza::KeptNote{"n1", Privacy::standard, " call mum ", false, false, 3, "Call", std::nullopt}));

    const auto done = record("done");
    // The server's "theirs" doesn't replace a transcript the capture already has. The three flags
    // are still set, because the server holds a written note for it.
    EXPECT_EQ(done.rawTranscript, "mine");
    EXPECT_TRUE(done.noteCreated && done.noteFilled && done.serverWritten);
    EXPECT_EQ(store->kept("done")->version, std::nullopt);  // past 64 bits: none

    // A body of spaces alone isn't a written note, so the capture isn't finished. The note itself
    // is still kept with its waiting flag, while the version 1e300 fits no integer and is dropped.
    EXPECT_FALSE(record("blank").noteCreated);
    EXPECT_EQ(store->kept("blank")->version, std::nullopt);
    EXPECT_TRUE(store->kept("blank")->waiting);

    EXPECT_FALSE(record("secret").noteCreated);
    // For a private row just the note id and the privacy are kept. The expected value has no body,
    // so "hidden" must not reach the store in plain form.
    EXPECT_EQ(store->kept("secret"), TestSupport::keptNote("n4", Privacy::private_));

    // A capture still recording is left as it is, even though its row carries a body.
    EXPECT_EQ(record("rec").state, CaptureState::recording);
    EXPECT_FALSE(record("rec").noteCreated);
    // Values must match exactly: "PRIVATE" in capitals reads as standard, and the string "yes"
    // isn't a true deleted flag. The note is kept although no capture row has this id.
    EXPECT_EQ(store->kept("gone"), TestSupport::keptNote("n6", Privacy::standard));
    // A row without a note_id is skipped whole.
    EXPECT_EQ(store->kept("nonote"), std::nullopt);
}

// A listed note overrules an earlier set-aside mark, because the server has kept it after all. A
// deleted note doesn't, and a row without a note_id is skipped before its mark is looked at.
TEST_F(KeptNotes, ASetAsideTheServerKeptIsUndoneUnlessDeleted) {
    notes->setMeta("aside:kept", "set_aside");
    notes->setMeta("aside:deleted", "set_aside");
    notes->setMeta("aside:skipped", "set_aside");
    list({{{"capture_id", "kept"}, {"note_id", "n1"}},
          {{"capture_id", "deleted"}, {"note_id", "n2"}, {"deleted", true}},
          {{"capture_id", "skipped"}}});
    fetch();
    EXPECT_EQ(notes->aside("kept"), Aside::note);
    EXPECT_EQ(notes->aside("deleted"), Aside::setAside);
    EXPECT_EQ(notes->aside("skipped"), Aside::setAside);
}

TEST_F(KeptNotes, RefusalsAndTheListingSize) {
    std::vector<nlohmann::json> rows;
    // Sixty rows, c0 to c59, go in and fifty come back, so c49 is the last one kept and c50 the
    // first one missing.
    for (int i = 0; i < 60; ++i)
        rows.push_back({{"capture_id", "c" + std::to_string(i)}, {"note_id", "n"}});
    list(rows);
    fetch();
    EXPECT_TRUE(store->kept("c49"));
    EXPECT_FALSE(store->kept("c50"));
    EXPECT_NE(server.log().find("GET api/watch/capture 200"), std::string::npos);

    // With "times" 1 the rule is used up by the next fetch, so each rule below pairs with exactly
    // one refusal() call.
    server.control("rules", {{"path", "api/watch/capture"},
                             {"method", "GET"},
                             {"action", "refuse"},
                             {"status", 500},
                             {"body", "down for a bit"},
                             {"times", 1}});
    EXPECT_EQ(refusal(), "read: server 500: down for a bit");
    server.control("rules", {{"path", "api/watch/capture"},
                             {"method", "GET"},
                             {"action", "refuse"},
                             {"status", 200},
                             {"body", ""},
                             {"times", 1}});
    // Status 200 alone isn't enough. An empty body, or below a JSON array where an object is
    // needed, is refused too, with the body quoted after the status.
    EXPECT_EQ(refusal(), "read: server 200: ");
    server.control("rules", {{"path", "api/watch/capture"},
                             {"method", "GET"},
                             {"action", "refuse"},
                             {"status", 200},
                             {"body", "[1]"},
                             {"times", 1}});
    EXPECT_EQ(refusal(), "read: server 200: [1]");
    // A token the server doesn't accept gives AuthError rather than Refused, so callers can tell a
    // lost sign-in from a server that said no.
    EXPECT_THROW(notes->fetchKeptNotes(notes->captureEndpoint(), *http, [] { return std::string("stale"); }),
                 ZorurAza::AuthError);
}

class AsideQuestion : public TestSupport::ServerFixture {};

TEST_F(AsideQuestion, TheServersVerdictBecomesTheMark) {
    // Ended at 1005 s; now is far later.
    insert({.id = "quiet",
            .startedAt = 1000,
            .durationMs = 5000,
            .noteID = "quiet",
            .orgID = org,
            .lastError = "speech: no speech recognized",
            .audioUploaded = true});
    const std::string address = notes->captureEndpoint();
    // False tells the caller not to go on to create a note. It is returned both for a capture just
    // set aside and, further down, for one whose question has to wait, so only the mark tells the
    // two apart.
    EXPECT_FALSE(notes->asideIfDue(record("quiet"), org, address, *http, token));  // heard nothing: set aside
    EXPECT_EQ(notes->aside("quiet"), Aside::setAside);
    EXPECT_EQ(record("quiet").state, CaptureState::transcribed);
    const auto sent = received().back();
    EXPECT_EQ(sent["op"], "aside");
    EXPECT_EQ(sent["heard_nothing"], true);
    EXPECT_TRUE(sent["report"].is_object());

    // Audio not up yet: the question waits.
    insert({.id = "later", .startedAt = 1000, .noteID = "later", .orgID = org});
    EXPECT_FALSE(notes->asideIfDue(record("later"), org, address, *http, token));
    // No mark is written while the question waits, which leaves it open for a later call.
    EXPECT_EQ(notes->aside("later"), std::nullopt);

    insert({.id = "talk", .noteID = "talk", .orgID = org, .rawTranscript = "buy milk", .audioUploaded = true});
    // The verdict is fixed in advance for this capture id. With set_aside false the mark becomes
    // "note" and the call returns true, so the note may be created.
    server.control("capture/verdict", {{"capture_id", "talk"}, {"set_aside", false}});
    EXPECT_TRUE(notes->asideIfDue(record("talk"), org, address, *http, token));
    EXPECT_EQ(notes->aside("talk"), Aside::note);
}

TEST_F(AsideQuestion, UnheardNotesAreAskedAgain) {
    const std::string address = notes->captureEndpoint();
    // The speech end at 400 ms already shows that something was said, so the "note_unheard" mark
    // can be settled from the row alone.
    insert({.id = "spoke", .noteID = "spoke", .orgID = org, .noteCreated = true, .speechEndMs = 400});
    notes->setMeta("aside:spoke", "note_unheard");
    // False here means that no question went out, unlike asideIfDue, where it tells the caller to
    // stop.
    EXPECT_FALSE(notes->sendAside(record("spoke"), org, address, *http, token));
    EXPECT_EQ(notes->aside("spoke"), Aside::note);
    EXPECT_TRUE(received().empty());  // decided without the server

    insert({.id = "empty",
            .startedAt = 1000,
            .noteID = "empty",
            .orgID = org,
            .lastError = "speech: no speech recognized",
            .audioUploaded = true,
            .noteCreated = true});
    // This capture has a created note but no heard speech, so its mark can't be settled locally
    // and the server is asked again.
    notes->setMeta("aside:empty", "note_unheard");
    // True means the server was asked, even though its verdict sets the capture aside.
    EXPECT_TRUE(notes->sendAside(record("empty"), org, address, *http, token));
    EXPECT_EQ(notes->aside("empty"), Aside::setAside);
}

TEST_F(AsideQuestion, AnAnswerWithoutAVerdictIsARefusal) {
    insert({.id = "c", .startedAt = 1000, .noteID = "c", .orgID = org, .audioUploaded = true});
    const std::string address = notes->captureEndpoint();
    // Catches any standard exception, because the last case below throws a sign-in error rather
    // than a Refused.
    const auto refusal = [&] {
        try {
            notes->asideIfDue(record("c"), org, address, *http, token);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("(none)");
    };
    server.control("rules", {{"path", "api/watch/capture"},
                             {"action", "refuse"},
                             {"status", 500},
                             {"body", R"({"error":"no room"})"},
                             {"times", 1}});
    // When the body is a JSON object with an "error" text, only that text goes into the message.
    // Other bodies are quoted whole.
    EXPECT_EQ(refusal(), "aside: server 500: no room");
    server.control("rules",
                   {{"path", "api/watch/capture"}, {"action", "refuse"}, {"status", 200}, {"body", ""}, {"times", 1}});
    EXPECT_EQ(refusal(), "aside: server 200: ");
    server.control("rules", {{"path", "api/watch/capture"}, {"action", "refuse"}, {"status", 401}, {"times", 1}});
    EXPECT_EQ(refusal(), "not signed in");
    // None of the three failures leaves a mark. That is why each call could reach the server
    // again, and why a failed question isn't taken for a verdict.
    EXPECT_EQ(notes->aside("c"), std::nullopt);
}

}  // namespace
