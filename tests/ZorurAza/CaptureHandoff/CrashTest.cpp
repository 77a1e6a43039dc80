// A process running passes and completions, killed at each step that makes
// state durable (fsync, rename, unlink, SQLite's commits), then run again
// until nothing is owed: every capture ends with its flags, its recording and
// its transcript on the server, and nothing staged.
#include "HandoffFixture.h"

#include "Platform/Process/RunProcess.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "standins/server/ServerProcess.h"

#include <signal.h>

#include <cstdlib>
#include <iostream>

namespace {

// Sizes the recordings below and is passed to the child process as its part size, so both sides
// agree on what goes up in parts.
constexpr std::int64_t partBytes = 4096;

// The test process prepares a folder and checks it, and a child process does the work on the same
// files in between. The two share the store and the staged files on disk, and the server, which
// keeps running while children are killed.
class CrashTest : public ::testing::Test {
protected:
    CrashTest() {
        // The order matters: the code has to be requested before it can be read from the server,
        // and the organisation and the tokens come from the verified session.
        session.requestCode(email);
        session.verify(email, server.emailedCode(email).value());
        org = session.personalOrg();
        tokens = ZorurAza::ServerNotes::tokens(session);
    }

    struct Capture {
        std::string id;
        std::string recording;
        std::string transcript;
    };

    // A store of its own with a capture that goes up in parts and one that
    // goes whole, each holding its note's transit key.
    std::vector<Capture> prepare(const std::filesystem::path& place, const std::string& tag) {
        // 3 * 4096 - 100 = 12188 bytes make parts of 4096, 4096 and 3996, so the last one is
        // short. 1000 bytes stay below the part size and go whole. The tag keeps the ids of
        // different runs apart, since they share one server.
        const std::vector<Capture> captures = {
            {"p" + tag, TestSupport::patterned(3 * partBytes - 100), "parted words " + tag},
            {"w" + tag, TestSupport::patterned(1000), "whole words " + tag},
        };
        auto db = ZorurAza::CaptureStore::openDatabase(place / "notes.sqlite");
        ZorurAza::CaptureStore store(db, place / "audio");
        const double now = ZorurAza::secondsSince1970(std::chrono::system_clock::now());
        for (const auto& capture : captures) {
            db->run(
                "insert into capture (id, state, audio_file, started_at, duration_ms, note_id, org_id, "
                "raw_transcript, speech_end_ms) values (?, 'transcribed', ?, ?, 5000, ?, ?, ?, 4000)",
                {capture.id, capture.id + ".wav", now, capture.id, org, capture.transcript});
            std::ofstream(store.audioDir() / (capture.id + ".wav"), std::ios::binary) << capture.recording;
        }
        ZorurAza::ServerNotes notes(store, server.baseURL());
        // The keys are issued here, before the child starts, so fetching them is not among the
        // steps it is killed at.
        notes.issueTransitKeys(tokens, *http);
        return captures;
    }

    Platform::ProcessResult run(const std::filesystem::path& place, std::optional<long> crashAt) {
        Platform::LaunchOptions options;
        options.executable = TAVO_HANDOFF_CRASH_CHILD;
        options.arguments = {place.string(), server.baseURL(), server.anonKey(), std::to_string(partBytes)};
        options.environment = {{"TAVO_TEST_BEARER", tokens()}};
        // Without this variable the child runs to its end and prints its count of steps. With it,
        // the child is to be killed at that step.
        if (crashAt) options.environment.emplace_back("TAVO_CRASH_AT", std::to_string(*crashAt));
        options.workingDirectory = place;
        return Platform::runProcess(options);
    }

    std::set<std::string> opsFor(const std::string& id) {
        std::set<std::string> ops;
        // The server's list covers all runs so far; filtering by the capture's id, which holds the
        // run's tag, keeps them apart.
        for (const auto& body : server.control("capture/received"))
            if (body.value("capture_id", "") == id) ops.insert(body["op"].get<std::string>());
        return ops;
    }

    // No flag stands before the server took its step.
    void expectFlagsFollowTheServer(const std::filesystem::path& place, const std::vector<Capture>& captures, long at) {
        auto db = ZorurAza::CaptureStore::openDatabase(place / "notes.sqlite");
        ZorurAza::CaptureStore store(db, place / "audio");
        const auto texts = server.control("capture/texts");
        for (const auto& capture : captures) {
            const auto record = store.capture(capture.id).value();
            const auto wav = org + "/" + capture.id + "/" + capture.id + ".wav";
            const bool noted = texts.contains(capture.id) && !texts[capture.id].empty();
            // Each check reads "if the flag is set, the server has it". The reverse is not
            // demanded, because a kill between the server's step and the commit leaves the server
            // ahead, and the next run makes up for that.
            EXPECT_TRUE(!record.audioUploaded || server.storedObject(wav)) << capture.id << " at " << at;
            EXPECT_TRUE(!record.noteCreated || opsFor(capture.id).contains("create")) << capture.id << " at " << at;
            EXPECT_TRUE(!(record.noteFilled || record.serverWritten) || noted) << capture.id << " at " << at;
        }
    }

    void expectDone(const std::filesystem::path& place, const std::vector<Capture>& captures, long at) {
        auto db = ZorurAza::CaptureStore::openDatabase(place / "notes.sqlite");
        ZorurAza::CaptureStore store(db, place / "audio");
        const auto texts = server.control("capture/texts");
        for (const auto& capture : captures) {
            const auto record = store.capture(capture.id).value();
            EXPECT_TRUE(record.audioUploaded && record.noteCreated && record.noteFilled && record.serverWritten)
                << capture.id << " at " << at << ": audio " << record.audioUploaded << ", created "
                << record.noteCreated << ", filled " << record.noteFilled << ", written " << record.serverWritten;
            EXPECT_TRUE(server.storedObject(org + "/" + capture.id + "/" + capture.id + ".wav") == capture.recording)
                << capture.id << " at " << at;
            ASSERT_TRUE(texts.contains(capture.id)) << capture.id << " at " << at;
            // Exactly one text is expected. A repeated create or fill that added the transcript
            // again would show as a second entry.
            EXPECT_EQ(texts[capture.id], nlohmann::json::array({capture.transcript})) << capture.id << " at " << at;
        }
        // With an error code, a missing Handoff folder gives an empty walk and no exception.
        // Folders are listed as well as files, so an empty one left behind also fails.
        std::error_code none;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(place / "Handoff", none))
            ADD_FAILURE() << entry.path() << " is still staged after a crash at " << at;
    }

    // Members are built in this order: the client needs the server's address, and the session
    // needs the client. The empty function takes a delay and returns at once, so retries here do
    // not wait.
    standins::ServerProcess server;
    std::shared_ptr<ZorurAza::SupabaseHTTP> http = std::make_shared<ZorurAza::SupabaseHTTP>(
        ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, nullptr, ZorurAza::SupabaseHTTP::defaultRetryDelays,
        [](std::chrono::nanoseconds, std::stop_token) {});
    ZorurAza::Session session{http, std::make_shared<ZorurAza::MemoryVault>()};
    std::string email = "crash@example.com";
    std::string org;
    ZorurAza::TokenSource tokens;
    TestSupport::TemporaryFolder folder{"handoff-crash"};
};

TEST_F(CrashTest, AKilledPassResumesToTheSameEndAtEveryDurableStep) {
    // A run without a crash counts the steps.
    const auto clean = folder / "clean";
    const auto cleanCaptures = prepare(clean, "clean");
    const auto first = run(clean, std::nullopt);
    ASSERT_TRUE(first.status.succeeded()) << first.errors;
    ASSERT_TRUE(first.output.starts_with("events ")) << first.output;
    // "events " is seven characters long, so "events 57" gives 57.
    const long steps = std::stol(first.output.substr(7));
    expectDone(clean, cleanCaptures, 0);

    // Every step with TAVO_CRASH_ALL; otherwise an even spread of them that
    // fits a short CI run, starting at a step the seed picks.
    const bool all = std::getenv("TAVO_CRASH_ALL") != nullptr;
    // With 57 steps the stride is 5, and the seed falls between 0 and 4. A seed of 2 tries the
    // steps 3, 8, 13 and so on. Below ten steps the division gives 0, which would never advance
    // the loop, so the stride is at least 1.
    const long stride = all ? 1 : std::max(1L, steps / 10);
    const long seed = static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() % stride);
    std::cout << "steps " << steps << ", every " << stride << " from " << seed + 1 << std::endl;

    int killed = 0;
    // Goes five past the counted steps because a run may take a few more than the clean one did.
    for (long at = seed + 1; at <= steps + 5; at += stride) {
        const auto place = folder / std::to_string(at);
        const auto captures = prepare(place, std::to_string(at));
        const auto crashed = run(place, at);
        if (crashed.status.succeeded()) continue;  // the run took fewer steps this time
        // Ending by any other signal, or with an error exit, is a fault of the child's own and
        // stops the test.
        ASSERT_TRUE(crashed.status.signalled) << at << ": " << crashed.errors;
        ASSERT_EQ(crashed.status.code, SIGKILL) << at;
        ++killed;
        // This has to come before the second run, which sets the remaining flags and would hide
        // one that was set too early.
        expectFlagsFollowTheServer(place, captures, at);
        // The same folder without a crash step: the child picks up from what the killed one left
        // on disk.
        const auto again = run(place, std::nullopt);
        ASSERT_TRUE(again.status.succeeded()) << at << ": " << again.errors;
        expectDone(place, captures, at);
        std::filesystem::remove_all(place);
    }
    // A child that succeeds is skipped above, so without this check a run in which nothing was
    // killed would pass.
    EXPECT_GT(killed, 0);
    std::cout << killed << " kills" << std::endl;
}

}  // namespace
