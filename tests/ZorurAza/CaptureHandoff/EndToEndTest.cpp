// The hand-off over the libcurl session against the stand-in notes server.
#include "HandoffFixture.h"

#include "Platform/BackgroundSession/CurlBackgroundSession.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "standins/server/ServerProcess.h"

#include <condition_variable>

using ZorurAza::CaptureHandoff;

namespace {

// Counts the completions the transport hands over, from its own thread.
class Finished {
public:
    // Runs on the transport's thread while the test's thread may be waiting in waitFor, so the
    // count changes only under the lock.
    void add() {
        std::lock_guard guard(lock_);
        ++count_;
        changed_.notify_all();
    }
    // Waits for `count` in all (a guard against a hang, not a pause).
    bool waitFor(std::size_t count) {
        // The count runs from construction and is never reset, so callers pass a running total. A
        // completion that lands before the wait begins still counts, because the predicate is
        // checked first. The result is false if 120 seconds pass short of the total.
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(120), [&] { return count_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

class EndToEndTest : public ::testing::Test {
protected:
    // The order matters: the server has no code to show until one is requested, and the
    // organisation and tokens are read from the session once the code is verified. A missing code
    // makes value() throw, which fails the test before its body runs.
    EndToEndTest() {
        session.requestCode(email);
        session.verify(email, server.emailedCode(email).value());
        org = session.personalOrg();
        tokens = ZorurAza::ServerNotes::tokens(session);
        // The hand-off handles a completion before it is counted. When waitFor returns, the
        // outcomes of those jobs are already recorded, and the next pass can build on them.
        uploads->attach([this](const std::string& description, std::optional<std::int64_t> status,
                               const Platform::Bytes& body, std::exception_ptr error) {
            handoff.complete(description, status, body, error);
            finished.add();
        });
    }

    // A capture that heard speech, transcribed or still waiting for its text.
    void insert(const std::string& id, const std::optional<std::string>& transcript, const std::string& recording) {
        // The note id equals the capture id and the organisation is set, which makes this the
        // capture's own standard note. The progress flags are not named, so they take the table's
        // defaults.
        db->run(
            "insert into capture (id, state, audio_file, started_at, duration_ms, note_id, org_id, raw_transcript, "
            "speech_end_ms) values (?, ?, ?, 1000, 5000, ?, ?, ?, 4000)",
            {id, transcript ? "transcribed" : "recorded", id + ".wav", id, org,
             transcript ? ZorurAza::SQLValue(*transcript) : ZorurAza::SQLValue::null()});
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a pass reads the file.
        std::ofstream(store.audioDir() / (id + ".wav"), std::ios::binary) << recording;
    }

    // One pass, then every job it started runs to its end.
    std::int64_t pass() {
        // The total adds up over the test: 6 after the first pass, then 10, 11 and 11. A pass that
        // starts nothing waits for a total already reached and returns at once.
        const auto report = handoff.handOff(tokens());
        expected += static_cast<std::size_t>(report.started);
        EXPECT_TRUE(finished.waitFor(expected));
        return report.started;
    }

    // Members are built from top to bottom and later ones use earlier ones: http needs the
    // server's address, the store its database, and the hand-off needs the store, notes, http and
    // uploads. Keep this order when adding one.
    standins::ServerProcess server;
    // The last argument takes a delay and returns at once, so retries do not slow the test.
    std::shared_ptr<ZorurAza::SupabaseHTTP> http = std::make_shared<ZorurAza::SupabaseHTTP>(
        ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, nullptr, ZorurAza::SupabaseHTTP::defaultRetryDelays,
        [](std::chrono::nanoseconds, std::stop_token) {});
    ZorurAza::Session session{http, std::make_shared<ZorurAza::MemoryVault>()};
    std::string email = "ana@example.com";
    std::string org;
    ZorurAza::TokenSource tokens;

    TestSupport::TemporaryFolder folder{"handoff-e2e"};
    std::shared_ptr<ZorurAza::Database> db = ZorurAza::CaptureStore::openDatabase(folder / "notes.sqlite");
    ZorurAza::CaptureStore store{db, folder / "audio"};
    ZorurAza::ServerNotes notes{store, server.baseURL()};
    std::shared_ptr<ZorurAza::BackgroundUploads> uploads = std::make_shared<ZorurAza::BackgroundUploads>(
        ZorurAza::BackgroundUploads::configuration(std::string(CaptureHandoff::sessionIdentifier)),
        Platform::CurlBackgroundSession::maker());
    CaptureHandoff handoff{store, notes, *http, uploads, folder / "Handoff"};
    Finished finished;
    std::size_t expected = 0;
};

TEST_F(EndToEndTest, CapturesReachTheServerWholeAndNothingStaysStaged) {
    // 20 MiB in three parts means a part size of at least 6.7 MiB but under 10 MiB; the 70,000
    // bytes stay in one piece.
    const std::string big = TestSupport::patterned(20 * 1024 * 1024);
    const std::string small = TestSupport::patterned(70000);
    insert("big", "hello there", big);
    insert("late", std::nullopt, small);
    // Must come before the first pass: a capture whose note has no transit key owes no jobs.
    notes.issueTransitKeys(tokens, *http);
    const auto bigKey = store.transitKey("big");
    ASSERT_TRUE(bigKey && store.transitKey("late"));

    // Each pass opens the way for the next. The admission needs the recording's parts delivered,
    // the creation needs the aside's verdict, and the fill needs both a created note and a
    // transcript that the creation lacked.
    EXPECT_EQ(pass(), 6) << "three parts and an aside; one whole recording and an aside";
    EXPECT_EQ(pass(), 4) << "both admissions and creations";
    // The late capture's transcript comes after its note was made.
    store.markTranscribed("late", "words that came late", "speech", std::nullopt);
    EXPECT_EQ(pass(), 1) << "its fill";
    EXPECT_EQ(pass(), 0);

    for (const char* id : {"big", "late"}) {
        const auto capture = store.capture(id).value();
        EXPECT_TRUE(capture.audioUploaded && capture.noteCreated && capture.noteFilled && capture.serverWritten) << id;
    }
    std::vector<nlohmann::json> ops;
    for (const auto& body : server.control("capture/received"))
        if (body["op"] != "report") ops.push_back({{"op", body["op"]}, {"capture", body["capture_id"]}});
    const auto count = [&](const char* op, const char* id) {
        return std::count(ops.begin(), ops.end(), nlohmann::json({{"op", op}, {"capture", id}}));
    };
    // Exactly one of each, so a job sent twice over the four passes fails here as surely as one
    // never sent.
    for (const char* op : {"aside", "audio", "create"}) {
        EXPECT_EQ(count(op, "big"), 1) << op;
        EXPECT_EQ(count(op, "late"), 1) << op;
    }
    EXPECT_EQ(count("fill", "big"), 0) << "the creation carried its transcript";
    EXPECT_EQ(count("fill", "late"), 1);
    for (const auto& body : server.control("capture/received"))
        if (body["op"] == "audio") {
            EXPECT_EQ(body["parts"], body["capture_id"] == "big" ? nlohmann::json(3) : nullptr);
        }

    const auto texts = server.control("capture/texts");
    EXPECT_EQ(texts["big"], nlohmann::json({"hello there"}));
    EXPECT_EQ(texts["late"], nlohmann::json({"words that came late"}));

    // Each part opens to its slice; the admitted recordings are the bytes.
    const std::string base = org + "/big/big." + bigKey->hex() + ".transit";
    std::string joined;
    for (int i = 1; i <= 3; ++i) {
        const auto sealed = server.storedObject(base + ".part-" + std::to_string(i) + "-of-3");
        ASSERT_TRUE(sealed) << i;
        // The label carries the part number, as in "big#2", so a part stored under another's name
        // fails to open instead of joining in the wrong place.
        joined += Platform::toString(
            ZorurAza::Seal::openTransit(*bigKey, org, "big", "big#" + std::to_string(i), Platform::toBytes(*sealed)));
    }
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 20 MiB strings on a mismatch.
    EXPECT_TRUE(joined == big);
    EXPECT_TRUE(server.storedObject(org + "/big/big.wav") == big);
    EXPECT_TRUE(server.storedObject(org + "/late/late.wav") == small);

    // Empty folders may remain; only regular files count as staged.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "Handoff"))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " is still staged";
}

}  // namespace
