// A sync run killed at each of its requests in turn, or losing each answer
// in turn: what the killed run left must never claim more than the server
// holds, and a fresh run must bring every capture to the server once.
#include "Platform/Process/Spawner.h"
#include "Platform/Text/Base64.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/Session/FileVault.h"
#include "ZorurAza/Session/Session.h"
#include "standins/server/ServerProcess.h"

#include "tests/Support/TemporaryFolder.h"
#include "tests/Support/WavFile.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <set>
#include <thread>

namespace {

// Picks a capture's flags before and after a run, and which traces on the server count as proof
// for each flag.
enum class Kind { ownStandard, earlier, ownPrivate, heardNothing };

// One row of the capture table and its recording. The id also names the audio file, and note
// becomes the row's note_id and a folder in the storage path.
struct Capture {
    std::string id;
    std::string note;
    std::string text;  // "" for the capture that heard nothing
    Kind kind;
    // Number of 16-bit samples. For "large" it is (8388608 - 44) / 2 = 4194282, which gives
    // 8388564 bytes of sound after a 44-byte header, so exactly 8 MiB before the extra byte is
    // appended.
    std::size_t wavSamples;
};

// Oldest first: the run works them in this order.
const std::vector<Capture> captures{
    {"earlier", "old", "earlier words", Kind::earlier, 8000},
    {"small", "small", "small words", Kind::ownStandard, 16000},
    // 8 MiB of WAV and one byte more: two parts.
    {"large", "large", "large words", Kind::ownStandard, (8388608 - 44) / 2},
    {"secret", "secret", "secret words", Kind::ownPrivate, 12000},
    {"quiet", "quiet", "", Kind::heardNothing, 16000},
};

// The four progress columns of a capture row. They are filled by position in startFlags, endFlags
// and Round::flags, so the order audio, created, filled, written must stay as it is.
struct Flags {
    bool audio = false, created = false, filled = false, written = false;
    bool operator==(const Flags&) const = default;
};

// Lets a failed comparison print the flags compactly: the earlier capture starts as "-CF-" and
// ends as "ACFW".
std::ostream& operator<<(std::ostream& out, const Flags& flags) {
    return out << (flags.audio ? "A" : "-") << (flags.created ? "C" : "-") << (flags.filled ? "F" : "-")
               << (flags.written ? "W" : "-");
}

// What each kind holds before its first run, and after its last.
Flags startFlags(Kind kind) { return kind == Kind::earlier ? Flags{false, true, true, false} : Flags{}; }
// The written flag stays unset for a private capture and for one that heard nothing, so a finished
// run that sets it there fails the comparison too.
Flags endFlags(Kind kind) {
    switch (kind) {
        case Kind::ownStandard:
        case Kind::earlier:
            return {true, true, true, true};
        case Kind::ownPrivate:
        case Kind::heardNothing:
            return {true, true, true, false};
    }
    // Reached by no enumerator; it gives the function a value on every path.
    return {};
}

// Takes the size first and reads that many bytes in one go. A missing file throws from file_size,
// so a recording that a run removed fails the test.
std::string fileText(const std::filesystem::path& file) {
    std::string text(std::filesystem::file_size(file), '\0');
    std::ifstream(file, std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// The driver; killed when still running at the end. A watcher reads its
// output to the end and then writes a line holding "stall" into the
// stand-in's log, so that one wait on the log ends on a stalled request or
// on the driver's end, whichever comes first.
class Driver {
public:
    // The server is used during construction only: the watcher gets a copy of the port and keeps
    // no reference to the server.
    Driver(const standins::ServerProcess& server, const std::filesystem::path& folder,
           const Platform::Bytes& personKey) {
        Platform::LaunchOptions options;
        options.executable = SERVERNOTES_SYNC_DRIVER;
        options.arguments = {server.baseURL(), server.anonKey(), folder.string()};
        // The key travels as base64 in the environment, where the driver decodes it, and is not
        // among the arguments.
        options.environment = {{"SERVERNOTES_PERSON_KEY", Platform::base64Encode(personKey)}};
        pid_ = Platform::detail::spawnChild(options, Platform::detail::ChildErrors::inherited, pipes_);
        // Started last, once the pipes are in place, because the thread reads from them at once.
        // It holds this, so a Driver must stay at one address.
        watcher_ = std::jthread([this, port = server.port()] {
            char buffer[256];
            for (;;) {
                // A read of 0 means the write end is closed, which is how the watcher learns of
                // the driver's end, whether it exited or was killed. An interrupted read is
                // repeated and must not count as the end.
                const ssize_t n = ::read(pipes_.output.get(), buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                std::lock_guard guard(lock_);
                output_.append(buffer, static_cast<std::size_t>(n));
            }
            // The path contains "stall" but its log line does not start with "stall ", which is
            // how a round tells it from a stalled request. The answer is of no interest.
            httplib::Client("127.0.0.1", port).Get("/_control/driver-ended-unstalled");
        });
    }
    // A pid of -1 means the child was already reaped, so nothing is signalled twice. Otherwise
    // kill() also joins the watcher before the members go.
    ~Driver() {
        if (pid_ > 0) kill();
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // SIGKILL cannot be caught, so the driver gets no chance to tidy up: what stays on disk is
    // what it had stored by then.
    void kill() {
        ::kill(pid_, SIGKILL);
        finish();
    }
    // Waits for the end; true when it printed "done" and exited 0.
    bool finish() {
        // The watcher goes on emptying the pipe while this waits, so a driver with much output
        // cannot block on a full pipe and hang the wait.
        const auto status = Platform::detail::reapChild(pid_);
        pid_ = -1;
        // After the join the output is complete, so the search below cannot miss a "done" that was
        // still in the pipe.
        if (watcher_.joinable()) watcher_.join();
        std::lock_guard guard(lock_);
        return status.succeeded() && output_.find("done\n") != std::string::npos;
    }

private:
    Platform::detail::ChildPipes pipes_;
    pid_t pid_ = -1;
    std::mutex lock_;
    std::string output_;
    // Declared last and so destroyed first: its destructor joins the thread before the pipes, the
    // lock and the output it uses are gone.
    std::jthread watcher_;
};

// One store, one stand-in and one signed-in person.
class Round {
public:
    explicit Round(const std::filesystem::path& largeWav) {
        ZorurAza::Session session(http_, std::make_shared<ZorurAza::FileVault>(folder_ / "tokens.json"));
        session.requestCode(email_);
        session.verify(email_, server.emailedCode(email_).value());
        org = session.personalOrg();
        bearer_ = session.accessToken();

        // Must come before the inserts: the capture table is not created here by hand, unlike
        // meta, note and outbox below.
        auto db = ZorurAza::CaptureStore::openDatabase(folder_ / "notes.sqlite");
        ZorurAza::CaptureStore store(db, folder_ / "audio");
        // The earlier store's note reached the server, and its capture is
        // already in it: only the recording and the row are owed.
        db->run("create table meta (key text primary key, value)");
        db->run("create table note (id text primary key, privacy text, head_version, ciphertext)");
        db->run("create table outbox (id integer primary key, note_id text)");
        db->run("insert into note values ('old', 'standard', 3, null)");
        server.control("capture/notes", {{"notes", {{{"id", "old"}, {"org", org}, {"privacy", "standard"}}}}});

        const double start = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // The index sets the age: captures start an hour ago and 10 seconds apart, so "earlier" is
        // at start - 3600 and "quiet", the fifth, at start - 3560.
        for (std::size_t i = 0; i < captures.size(); ++i) {
            const Capture& capture = captures[i];
            const auto wav = audio(capture.id);
            if (capture.id == "large") {
                std::filesystem::copy_file(largeWav, wav);
            } else {
                std::vector<std::int16_t> samples(capture.wavSamples);
                // The index shifts the samples, so recordings differ from each other and a mix-up
                // shows. The mask keeps values within 0 to 32767, which fits 16 bits: for s = 5
                // and i = 1, 39626 becomes 6858.
                for (std::size_t s = 0; s < samples.size(); ++s)
                    samples[s] = static_cast<std::int16_t>((s * 7919 + i * 31) & 0x7fff);
                TestSupport::writeWav(wav, samples);
            }
            const Flags flags = startFlags(capture.kind);
            db->run(
                "insert into capture (id, state, audio_file, started_at, duration_ms, note_id, org_id, "
                "raw_transcript, audio_uploaded, note_created, note_filled, server_written) "
                "values (?, 'transcribed', ?, ?, 5000, ?, ?, ?, ?, ?, ?, ?)",
                {capture.id, capture.id + ".wav", start - 3600 + 10.0 * static_cast<double>(i), capture.note, org,
                 capture.text, flags.audio ? 1 : 0, flags.created ? 1 : 0, flags.filled ? 1 : 0,
                 flags.written ? 1 : 0});
        }
        // The row itself says nothing of privacy; this kept note is what makes the capture
        // "secret" a private one.
        ZorurAza::KeptNote secret;
        secret.noteID = "secret";
        secret.privacy = ZorurAza::Privacy::private_;
        store.keepNote("secret", secret);
    }

    // Returned as a fresh value, which is built in place at the caller. Driver can be neither
    // copied nor moved, and its thread already holds its address.
    Driver driver() { return Driver(server, folder_.path(), personKey); }
    // A run in this process, as the driver makes it; false when it failed.
    bool sync() {
        // Opens the database, the tokens and the connection anew, so all it takes over from an
        // earlier run is what lies in the folder and on the server.
        try {
            auto db = ZorurAza::CaptureStore::openDatabase(folder_ / "notes.sqlite");
            ZorurAza::CaptureStore store(db, folder_ / "audio");
            // The last argument stands in for the wait between repeats and returns at once, so
            // retries cost no time.
            const auto http = std::make_shared<ZorurAza::SupabaseHTTP>(
                ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, nullptr,
                ZorurAza::SupabaseHTTP::defaultRetryDelays, [](std::chrono::nanoseconds, std::stop_token) {});
            ZorurAza::Session session(http, std::make_shared<ZorurAza::FileVault>(folder_ / "tokens.json"));
            ZorurAza::ServerNotes notes(store, server.baseURL());
            notes.setPersonKey([this](ZorurAza::Session&, const ZorurAza::SupabaseHTTP&) { return personKey; });
            const auto outcome = notes.sync(session, *http, nullptr);
            // A failure of a single capture is printed but does not make the run false. Callers
            // need expectFinished to learn whether each capture arrived.
            for (const auto& [capture, failure] : outcome.failures)
                std::cout << "  " << capture << ": " << failure << "\n";
            return true;
        } catch (const std::exception& error) {
            std::cout << "  the run failed: " << error.what() << "\n";
            return false;
        }
    }
    std::filesystem::path audio(const std::string& id) const { return folder_ / "audio" / (id + ".wav"); }

    // Reads through a newly opened database, so it sees what was stored and not what a run had in
    // memory. An unknown id throws from value().
    Flags flags(const std::string& id) const {
        auto db = ZorurAza::CaptureStore::openDatabase(folder_ / "notes.sqlite");
        const auto record = ZorurAza::CaptureStore(db, folder_ / "audio").capture(id).value();
        return {record.audioUploaded, record.noteCreated, record.noteFilled, record.serverWritten};
    }
    std::optional<std::string> object(const std::string& path) const { return server.storedObject(path); }
    std::set<std::string> objects() { return server.control("storage/objects").get<std::set<std::string>>(); }
    // The server's rows for a note of the person's organisation.
    std::size_t notesOnServer(const std::string& note) {
        // Asks with the person's own token and narrows to their organisation. The answer is an
        // array of rows, so its size is the number of notes with that id.
        const auto answer = http_->send(
            "GET", "rest/v1/note?id=eq." + note + "&org_id=eq." + org + "&select=privacy,ciphertext", bearer_);
        return answer.json().size();
    }
    // The ops the stand-in received for `capture`, by name.
    std::size_t received(const std::string& capture, const std::string& op) {
        std::size_t count = 0;
        // A body without one of the two fields reads as "" there and is not counted.
        for (const auto& body : server.control("capture/received"))
            count += body.value("capture_id", "") == capture && body.value("op", "") == op ? 1 : 0;
        return count;
    }

    // Must stay ahead of http_, whose initializer asks the server for its address and key. Being
    // first, it is also destroyed last.
    standins::ServerProcess server;
    std::string org;
    // The same key serves the killed run, the fresh run and the checks that open the sealed data;
    // a different key in one of them would make the opening fail.
    Platform::Bytes personKey = Platform::Bytes(32, 0x5a);

private:
    TestSupport::TemporaryFolder folder_{"servernotes-crash"};
    std::shared_ptr<ZorurAza::SupabaseHTTP> http_ =
        std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{server.baseURL(), server.anonKey()});
    std::string email_ = "kai@example.com";
    std::string bearer_;
};

// Runs a whole round for each request number k, each with its own server, folder and person. First
// the server's state is held against the flags the broken run left, then a fresh run has to finish
// the work.
class SyncCrash : public ::testing::Test {
protected:
    // Uses captures[2], so "large" has to stay third in the list. The size check guards the point
    // of this file: 8388608 bytes would fit one part, and the single byte more forces a second.
    SyncCrash() {
        // The large recording is written once and copied into each round.
        std::vector<std::int16_t> samples(captures[2].wavSamples);
        for (std::size_t s = 0; s < samples.size(); ++s)
            samples[s] = static_cast<std::int16_t>((s * 104729) & 0x7fff);
        TestSupport::writeWav(largeWav, samples);
        // The byte goes after the sound data and leaves the WAV header as it was.
        std::ofstream(largeWav, std::ios::binary | std::ios::app).put('\x01');
        EXPECT_EQ(std::filesystem::file_size(largeWav), 8388609u);
    }

    // No flag of the killed run stands without the server step behind it.
    void expectNothingClaimedAhead(Round& round, const std::string& when) {
        // The server is asked after the broken run is over, so these snapshots and the flags read
        // below describe the same resting state.
        const auto texts = round.server.control("capture/texts");
        const auto sealed = round.server.control("capture/sealed");
        const auto objects = round.objects();
        // The texts are lists by note id. A note the server does not have holds nothing, and the
        // early return avoids indexing a missing key.
        const auto holds = [&](const std::string& note, const std::string& text) {
            if (!texts.contains(note)) return false;
            const auto& list = texts[note];
            return std::find(list.begin(), list.end(), text) != list.end();
        };
        const auto sealedOp = [&](const std::string& id, const std::string& op) {
            if (!sealed.contains(id)) return false;
            return std::any_of(sealed[id].begin(), sealed[id].end(),
                               [&](const nlohmann::json& entry) { return entry["sealed_op"] == op; });
        };
        for (const Capture& capture : captures) {
            // Flags set before the run are excused, as the earlier capture starts with created and
            // filled without any text of this run on the server.
            const Flags start = startFlags(capture.kind);
            const Flags now = round.flags(capture.id);
            const std::string folder = round.org + "/" + capture.note + "/";
            // For the standard kinds one fact proves three flags: the capture's text in its note
            // means the note was created, filled and written.
            bool audio = objects.contains(folder + capture.id + ".wav");
            bool created = holds(capture.note, capture.text);
            bool filled = created;
            bool written = created;
            if (capture.kind == Kind::ownPrivate) {
                // A private recording counts under its .sealed name only. A sealed create proves
                // filled as well, while a sealed fill proves filled but not created.
                audio = objects.contains(folder + capture.id + ".sealed");
                created = sealedOp(capture.id, "create");
                filled = created || sealedOp(capture.id, "fill");
                written = false;
            } else if (capture.kind == Kind::heardNothing) {
                // Set aside on the server's word: no note, no transcript.
                created = filled = round.received(capture.id, "aside") > 0;
                // With no proof possible, a written flag on such a capture fails the check below.
                written = false;
            }
            SCOPED_TRACE(when + ", " + capture.id);
            // Each check reads "if flagged now, then flagged at the start or held by the server".
            // The opposite case passes on purpose: after a lost answer the server may hold a
            // recording whose flag is still unset, and the next run has to cope with that.
            EXPECT_TRUE(!now.audio || start.audio || audio) << "audio flagged before the server had it";
            EXPECT_TRUE(!now.created || start.created || created) << "created flagged before the server had it";
            EXPECT_TRUE(!now.filled || start.filled || filled) << "filled flagged before the server had it";
            EXPECT_TRUE(!now.written || start.written || written) << "written flagged before the server had it";
        }
    }

    // Every capture on the server once, with the flags of its kind.
    void expectFinished(Round& round, const std::string& when) {
        // Demands equality throughout, where expectNothingClaimedAhead allows the server to be
        // ahead. Counts and whole lists are compared, so work done twice fails as much as work
        // left out.
        const auto texts = round.server.control("capture/texts");
        for (const Capture& capture : captures) {
            SCOPED_TRACE(when + ", " + capture.id);
            EXPECT_EQ(round.flags(capture.id), endFlags(capture.kind));
            // The local recording is the yardstick for the stored object, so it must still be in
            // the folder after the run.
            const std::string wav = fileText(round.audio(capture.id));
            const std::string folder = round.org + "/" + capture.note + "/";
            switch (capture.kind) {
                case Kind::ownStandard: {
                    EXPECT_EQ(round.object(folder + capture.id + ".wav"), wav);
                    EXPECT_EQ(round.notesOnServer(capture.note), 1u);
                    // The braces make an array of one text. A second run that added the words
                    // again would give two entries and fail, and a missing note gives null and
                    // fails too.
                    EXPECT_EQ(texts.value(capture.note, nlohmann::json()), nlohmann::json({capture.text}));
                    break;
                }
                // The note itself was put on the server by the setup, so its recording and its
                // single text are what is left to check.
                case Kind::earlier:
                    EXPECT_EQ(round.object(folder + capture.id + ".wav"), wav);
                    EXPECT_EQ(texts.value(capture.note, nlohmann::json()), nlohmann::json({capture.text}));
                    break;
                case Kind::ownPrivate: {
                    // Nothing of it readable on the server: the recording and
                    // the transcript open with the person key only.
                    EXPECT_FALSE(round.objects().contains(folder + capture.id + ".wav"));
                    EXPECT_FALSE(texts.contains(capture.note));
                    const auto stored = round.object(folder + capture.id + ".sealed");
                    // Leaves the function when the object is missing, since the next statement
                    // dereferences it.
                    ASSERT_TRUE(stored);
                    const auto opened = ZorurAza::Seal::openCaptureAudio(round.personKey, round.org, capture.note,
                                                                         capture.id, Platform::asBytes(*stored));
                    EXPECT_EQ(std::string(opened.begin(), opened.end()), wav);
                    const auto sealed = round.server.control("capture/sealed").value(capture.id, nlohmann::json());
                    // Exactly one sealed entry: a repeat after a lost answer must not leave a
                    // second one. It also guards the access to sealed[0].
                    ASSERT_EQ(sealed.size(), 1u);
                    EXPECT_EQ(sealed[0]["sealed_op"], "create");
                    EXPECT_EQ(ZorurAza::Seal::openCapture(round.personKey, round.org, capture.note, capture.id,
                                                          sealed[0]["ciphertext"].get<std::string>())
                                  .raw,
                              capture.text);
                    break;
                }
                case Kind::heardNothing:
                    // The recording is still owed to the server even though no words were heard;
                    // what must not appear is a note or a text.
                    EXPECT_EQ(round.object(folder + capture.id + ".wav"), wav);
                    EXPECT_EQ(round.notesOnServer(capture.note), 0u);
                    EXPECT_FALSE(texts.contains(capture.note));
                    break;
            }
        }
    }

    // One round: the k-th request stalled (the driver is killed there) or
    // its answer lost; then a fresh driver to the end. False when the run
    // ended before its k-th request.
    bool round(const std::string& action, int k) {
        const std::string when = action + " at request " + std::to_string(k);
        Round round(largeWav);
        // Set after the Round has signed in and filled its store, so the setup's requests do not
        // count. With k = 3 the rule skips two requests and acts once, on the third.
        round.server.control("rules", {{"path", "*"}, {"action", action}, {"skip", k - 1}, {"times", 1}});
        bool hit = false;
        if (action == "stall") {
            Driver driver = round.driver();
            // Returns on a stalled request or on the watcher's line about the driver's end, so a
            // run with fewer than k requests does not sit out the 60 seconds.
            EXPECT_TRUE(round.server.waitForLog("stall", std::chrono::seconds(60))) << when;
            const std::string log = round.server.log();
            // The watcher's line contains "stall" too, so only a line that begins with "stall "
            // counts as a hit, be it the first of the log or a later one.
            hit = log.starts_with("stall ") || log.find("\nstall ") != std::string::npos;
            if (hit) {
                driver.kill();
            } else {
                // No request was held up, so the driver had a free run and must have printed
                // "done" and exited with 0.
                EXPECT_TRUE(driver.finish()) << when;
            }
        } else {
            round.sync();  // a lost answer may fail the run, or only its capture
            hit = round.server.log().find("answer lost") != std::string::npos;
        }
        // Comes before the checks, which send requests of their own, and before the fresh run, so
        // that no leftover rule acts on them.
        round.server.clearRules();
        expectNothingClaimedAhead(round, when);
        // A fresh run, in this process: it shares nothing with the one before.
        if (hit) {
            // Without a hit the first run was undisturbed and has to have finished everything
            // alone, so expectFinished follows with no second run.
            EXPECT_TRUE(round.sync()) << when << ": the fresh run failed";
        }
        expectFinished(round, when);
        return hit;
    }

    void everyRequest(const std::string& action) {
        const auto begin = std::chrono::steady_clock::now();
        int k = 1;
        // Ends with the first k that no request reached. If a run makes 12 requests, round 13
        // reports no hit and 12 is printed. A failure stops the loop as well, so later rounds do
        // not bury the first report.
        while (round(action, k) && !HasFailure()) {
            ++k;
            // Bounds the loop should a run keep making requests without end.
            ASSERT_LT(k, 100) << "the run never ends";
        }
        std::cout << action << ": every one of " << k - 1 << " requests in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() << " s\n";
    }

    TestSupport::TemporaryFolder shared{"servernotes-crash-wav"};
    // Built from shared, so it has to be declared after it. Both are ready before the
    // constructor's body writes the file.
    std::filesystem::path largeWav = shared / "large.wav";
};

TEST_F(SyncCrash, KilledAtAnyRequestAFreshRunFinishesEveryCaptureOnce) { everyRequest("stall"); }

TEST_F(SyncCrash, AnyLostAnswerIsMadeGoodByTheNextRun) { everyRequest("lose-answer"); }

}  // namespace
