#include "ServerFixture.h"

#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Seal/NoteKeyring.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"

#include <stdexcept>
#include <variant>

namespace {

using ZorurAza::Privacy;
using ZorurAza::ServerNotes;

// Gives notes a person key through a callback that reads the field at the time of the call, so
// changing personKey later in a test takes effect.
class SyncRun : public TestSupport::ServerFixture {
protected:
    SyncRun() {
        notes->setPersonKey([this](ZorurAza::Session&, const ZorurAza::SupabaseHTTP&) { return personKey; });
    }
    // Turns the requests received from index before onwards into "op:capture" strings. A report
    // names no capture, so it comes out as "report:" with nothing after the colon.
    std::vector<std::string> opsSince(std::size_t before) {
        std::vector<std::string> ops;
        const auto all = received();
        for (std::size_t i = before; i < all.size(); ++i)
            ops.push_back(all[i]["op"].get<std::string>() + ":" + all[i].value("capture_id", ""));
        return ops;
    }
    std::optional<Platform::Bytes> personKey = Platform::Bytes(32, 6);
};

// The refusal has to come before the first request, which is why the whole log is compared and not
// just the capture calls.
TEST_F(SyncRun, WithoutAWebOriginNothingIsSent) {
    ServerNotes bare(*store, std::nullopt);
    const auto before = server.log();
    EXPECT_THROW(bare.sync(session, *http, nullptr), ServerNotes::Refused);
    EXPECT_EQ(server.log(), before);
}

TEST_F(SyncRun, AnEmptyStoreReportsTwiceThenLists) {
    EXPECT_EQ(notes->sync(session, *http, nullptr), ZorurAza::SyncOutcome{});
    EXPECT_EQ(opsSince(0), (std::vector<std::string>{"report:", "report:"}));
    const auto log = server.log();
    // The last POST is the second report, and the listing must come after it.
    EXPECT_LT(log.rfind("POST api/watch/capture"), log.rfind("GET api/watch/capture"));
}

// The rows go in out of order, so the expected list shows sorting by startedAt: first at 1000,
// later at 2000, secret at 3000. A standard note takes three steps, audio, aside and create; a
// private one takes a single seal. The capture still recording and the foreign one send no
// operation at all.
TEST_F(SyncRun, CapturesOldestFirstRefusalsStayWithTheirCapture) {
    clockNow = 5000;
    insert({.id = "later",
            .state = "transcribed",
            .startedAt = 2000,
            .noteID = "later",
            .orgID = org,
            .rawTranscript = "two"});
    insert({.id = "first",
            .state = "transcribed",
            .startedAt = 1000,
            .noteID = "first",
            .orgID = org,
            .rawTranscript = "one"});
    insert({.id = "foreign",
            .state = "transcribed",
            .noteID = "foreign",
            .orgID = "someone-elses-org",
            .rawTranscript = "x"});
    insert({.id = "secret",
            .state = "transcribed",
            .startedAt = 3000,
            .noteID = "secret",
            .orgID = org,
            .rawTranscript = "hush"});
    insert({.id = "rec", .state = "recording", .noteID = "rec", .orgID = org});
    store->keepNote("secret", TestSupport::keptNote("secret", Privacy::private_));
    for (const char* id : {"later", "first", "foreign", "secret", "rec"})
        writeAudio(std::string(id) + ".wav", std::string(2000, 'a'));

    const auto outcome = notes->sync(session, *http, nullptr);
    const std::vector<std::string> expected{"report:",     "audio:first",  "aside:first", "create:first", "audio:later",
                                            "aside:later", "create:later", "seal:secret", "report:"};
    EXPECT_EQ(opsSince(0), expected);
    // First, later and secret were sent with their recordings. Only first and later count as
    // written captures, and foreign is the one refusal.
    EXPECT_EQ(outcome.notesSent, 3);
    EXPECT_EQ(outcome.audioUploaded, 3);
    EXPECT_EQ(outcome.capturesWritten, 2);
    EXPECT_EQ(outcome.refused, 1);
    // Its privacy could not be looked up in an org the person is no member of.
    EXPECT_EQ(outcome.failures.at("foreign"),
              "the note's current privacy could not be established; the capture stays on the Watch");
    // Nothing of the private note left readable: its transcript opens with the person key only.
    const auto sealed = server.control("capture/sealed")["secret"][0]["ciphertext"].get<std::string>();
    // Opening needs the same key, org, note and capture that the transcript was sealed with; here
    // the note and the capture share one id.
    EXPECT_EQ(ZorurAza::Seal::openCapture(*personKey, org, "secret", "secret", sealed).raw, "hush");
    EXPECT_FALSE(server.control("capture/texts").contains("secret"));
}

TEST_F(SyncRun, ALostSignInEndsTheRunBeforeTheSecondReportAndTheListing) {
    insert({.id = "c", .state = "transcribed", .noteID = "c", .orgID = org, .rawTranscript = "x"});
    writeAudio("c.wav", "a");
    // Skipping one request lets the opening report through, so the 401 meets the run in the middle
    // of its work. It must leave sync as an exception and not end up among the failures of c.
    server.control(
        "rules",
        {{"path", "api/watch/capture"}, {"method", "POST"}, {"action", "refuse"}, {"status", 401}, {"skip", 1}});
    EXPECT_THROW(notes->sync(session, *http, nullptr), ZorurAza::AuthError);
    EXPECT_EQ(server.log().find("GET api/watch/capture"), std::string::npos);
}

// A run that refuses a capture keeps the queue refusal it recorded; the
// next run that refuses none clears it.
TEST_F(SyncRun, TheQueueRefusalStaysWhileACaptureIsRefused) {
    insert({.id = "c", .state = "transcribed", .noteID = "c", .orgID = org, .rawTranscript = "x"});
    writeAudio("c.wav", "a");
    // The first report passes; the recording's admission is refused.
    server.control("rules", {{"path", "api/watch/capture"},
                             {"method", "POST"},
                             {"action", "refuse"},
                             {"status", 413},
                             {"skip", 1},
                             {"times", 1}});
    // The rule applies once, so this run is refused and the next one gets the recording through.
    const auto refused = notes->sync(session, *http, nullptr);
    EXPECT_EQ(refused.refused, 1);
    EXPECT_EQ(store->meta("queue_refusal_status"), "413");
    EXPECT_EQ(store->meta("queue_refusal"), "too_large");

    const auto quiet = notes->sync(session, *http, nullptr);
    EXPECT_EQ(quiet.refused, 0);
    // Clearing leaves an empty value in place of the status; the key itself does not disappear.
    EXPECT_EQ(store->meta("queue_refusal_status"), "");
}

// A capture the server set aside before it was transcribed has no note on
// the server: it is neither looked up nor counted as refused, and an
// earlier queue refusal is cleared.
TEST_F(SyncRun, ACaptureSetAsideWhileRecordedIsNotRefused) {
    insert({.id = "quiet", .noteID = "quiet", .orgID = org});
    writeAudio("quiet.wav", "a");
    notes->recordAside("quiet", ZorurAza::Aside::setAside);
    ASSERT_EQ(record("quiet").state, ZorurAza::CaptureState::recorded);  // no local leg heard nothing
    // Planted so that the clearing at the end can be seen; without it the value would never have
    // been set.
    store->recordQueueRefusal(413, TestSupport::atSeconds(clockNow));

    notes->invalidatePrivacy();
    EXPECT_FALSE(notes->isUnresolved("quiet"));
    // The second run checks that the first did not turn the capture into an unresolved or refused
    // one. Each run still sends its two reports, which makes four in the end.
    for (int run = 0; run < 2; ++run) {
        const auto outcome = notes->sync(session, *http, nullptr);
        EXPECT_EQ(outcome.refused, 0);
        EXPECT_TRUE(outcome.failures.empty());
        EXPECT_EQ(outcome.setAsideCaptures, std::vector<std::string>{"quiet"});
        EXPECT_FALSE(notes->isUnresolved("quiet"));
    }
    EXPECT_EQ(store->meta("queue_refusal_status"), "");
    // No request for the note means its privacy was not looked up on the server.
    EXPECT_EQ(server.log().find("GET rest/v1/note"), std::string::npos);
    EXPECT_EQ(opsSince(0), (std::vector<std::string>{"report:", "report:", "report:", "report:"}));
}

// The key ring the sync run is given: one fixed key, or none.
class FixedKeyring : public ZorurAza::NoteKeyring {
public:
    // Notes the question before it may throw, so a failed request for a key is recorded in asked
    // as well. Clearing bytes turns the ring into one that has no key.
    ZorurAza::SymmetricKey key(const std::string& note, const std::string& sealed, std::stop_token) override {
        asked.emplace_back(note, sealed);
        if (!bytes) throw std::runtime_error("no key for this note");
        return ZorurAza::SymmetricKey(*bytes);
    }
    std::optional<Platform::Bytes> bytes = Platform::Bytes(32, 7);
    std::vector<std::pair<std::string, std::string>> asked;
};

// A private note of an earlier store that reached the server goes up sealed
// with its note key; everything short of that waits.
TEST_F(SyncRun, TheUploadDecisionSealsOnlyAnEarlierPrivateNoteOnTheServer) {
    // Only old is both private and at a head version, which is what shows that it reached the
    // server. The note draft is private without a version, and open has a version but is standard.
    db->run("create table meta (key text primary key, value)");
    db->run("create table note (id text primary key, privacy text, head_version, ciphertext)");
    db->run("create table outbox (id integer primary key, note_id text)");
    db->run("insert into note values ('old', 'private', 4, 'head-of-old')");
    db->run("insert into note values ('draft', 'private', null, 'head-of-draft')");
    db->run("insert into note values ('open', 'standard', 4, null)");
    insert({.id = "c", .noteID = "old", .orgID = org});
    insert({.id = "own", .noteID = "own", .orgID = org});
    insert({.id = "unsent", .noteID = "draft", .orgID = org});
    insert({.id = "plain", .noteID = "open", .orgID = org});
    // Private through its kept note, with no earlier row: privacy alone must not be enough for
    // sealing.
    store->keepNote("own", TestSupport::keptNote("own", Privacy::private_));

    FixedKeyring keys;
    const auto disposition = notes->uploadDisposition(record("c"), &keys);
    // The pointer refers into disposition, which therefore has to stay alive while sealing is
    // used.
    const auto* sealing = std::get_if<ZorurAza::CaptureUpload::Sealing>(&disposition);
    ASSERT_NE(sealing, nullptr);
    // The ring is asked once, with the note id and the ciphertext of the earlier row, which is
    // what the key is to be derived from or matched with.
    EXPECT_EQ(keys.asked, (std::vector<std::pair<std::string, std::string>>{{"old", "head-of-old"}}));
    const auto sealed = sealing->audio(Platform::toBytes("recording"));
    const auto opened = ZorurAza::Seal::openCaptureAudio(*keys.bytes, org, "old", "c", sealed);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), "recording");

    const auto waits = [&](const std::string& id, ZorurAza::NoteKeyring* ring) {
        return std::holds_alternative<ZorurAza::CaptureUpload::Wait>(notes->uploadDisposition(record(id), ring));
    };
    EXPECT_TRUE(waits("c", nullptr));     // no key ring
    EXPECT_TRUE(waits("own", &keys));     // its own note
    EXPECT_TRUE(waits("unsent", &keys));  // never reached the server
    EXPECT_TRUE(waits("plain", &keys));   // a standard note
    // The ring now throws. The decision has to catch that and become a wait, so the capture can be
    // tried again later.
    keys.bytes.reset();
    EXPECT_TRUE(waits("c", &keys));  // the key cannot be had
}

}  // namespace
