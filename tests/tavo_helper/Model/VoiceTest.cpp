#include "ModelFixture.h"

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Recorder/FixtureSource.h"
#include "ZorurAza/Transcription/TranscriptionLeg.h"

#include "Platform/Files/WriteAll.h"
#include "ZorurAza/Recording/PCM.h"
#include "ZorurAza/Storage/SQLiteError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <system_error>

using namespace TestSupport;

namespace tavo_helper {
namespace {

using ZorurAza::CaptureLanguage;
using ZorurAza::CaptureState;
using ZorurAza::LegOutcome;

// A leg with a scripted outcome that counts its calls and, while closed,
// waits to be opened.
class ScriptedLeg : public ZorurAza::TranscriptionLeg {
public:
    ScriptedLeg(std::string name, LegOutcome outcome) : name_(std::move(name)), outcome_(std::move(outcome)) {}
    std::string name() const override { return name_; }
    LegOutcome transcribe(const std::filesystem::path&, ZorurAza::Privacy, const CaptureLanguage& language,
                          std::stop_token) const override {
        std::unique_lock guard(mutex_);
        ++calls_;
        languages_.push_back(language);
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
        return outcome_;
    }
    void close() {
        std::lock_guard guard(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::vector<CaptureLanguage> languages() const {
        std::lock_guard guard(mutex_);
        return languages_;
    }

private:
    std::string name_;
    LegOutcome outcome_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int calls_ = 0;
    mutable std::vector<CaptureLanguage> languages_;
    bool open_ = true;
};

class VoiceNotes : public ModelFixture {
protected:
    // A capture row as a stopped recording leaves it, with an earlier reason.
    void recorded(const std::string& id, int minutesAgo, std::optional<std::string> reason = std::nullopt,
                  std::optional<CaptureLanguage> language = std::nullopt) {
        auto& store = *model->captures;
        store.insertRecording(id, id + ".wav", std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo),
                              language, std::nullopt);
        store.closeRecording(id, 1000, ZorurAza::CaptureStore::RecordingEnd::stopped, std::nullopt);
        if (reason) store.markHeld(id, *reason);
    }
    ZorurAza::CaptureRecord row(const std::string& id) { return *model->captures->capture(id); }
};

TEST_F(VoiceNotes, TheStartIsQueuedAndHappensOnce) {
    makeModel(Json::object());
    model->startRecording();
    model->startRecording();
    EXPECT_FALSE(model->recorder->activeID()) << "queued, not started inline";
    executor.runReady();
    ASSERT_TRUE(model->recorder->activeID());
    EXPECT_TRUE(model->recording.get());
    const auto id = *model->recorder->activeID();
    EXPECT_EQ(id, [&] {
        auto lower = id;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    }());
    model->startRecording();
    executor.runReady();
    EXPECT_EQ(model->recorder->activeID(), id);
    EXPECT_EQ(model->captures->all().size(), 1u);

    model->stopRecording();
    EXPECT_FALSE(model->recording.get());
    EXPECT_EQ(row(id).state, CaptureState::recorded);
    EXPECT_FALSE(model->voiceWanted);
}

TEST_F(VoiceNotes, AStopBeforeTheStartRanStartsNothing) {
    makeModel(Json::object());
    model->startRecording();
    model->stopRecording();
    executor.runReady();
    EXPECT_FALSE(model->recorder->activeID());
    EXPECT_FALSE(model->recording.get());
    EXPECT_TRUE(model->captures->all().empty());
    EXPECT_EQ(model->runningTasks(), 0u) << "no follow-up without a recording";
}

TEST_F(VoiceNotes, AFailedStartShowsItsText) {
    microphone = [] { return std::make_shared<ZorurAza::FixtureSource>(std::vector<std::int16_t>(1600), -1.0); };
    makeModel(serverInfo());
    model->startRecording();
    executor.runReady();
    EXPECT_EQ(model->problem.get(), "recording could not start. try again.");
    EXPECT_FALSE(model->recording.get());
    EXPECT_TRUE(model->voiceWanted) << "until the next stop";
    model->stopRecording();
    EXPECT_FALSE(model->voiceWanted);
}

TEST_F(VoiceNotes, SilenceStopsTheNoteItBelongsToWithItsFollowUp) {
    // Two minutes of quiet pass in about a second.
    microphone = [] { return std::make_shared<ZorurAza::FixtureSource>(std::vector<std::int16_t>(1600), 100.0, true); };
    makeModel(Json::object());
    model->startRecording();
    executor.runReady();
    ASSERT_TRUE(model->recording.get());
    const auto id = *model->recorder->activeID();

    // News for another capture, or a check-in, stops nothing.
    model->handleVoiceEvent("an-earlier-capture", ZorurAza::VoiceEvent::silence());
    model->handleVoiceEvent(id, ZorurAza::VoiceEvent::checkIn(1));
    executor.runReady();
    EXPECT_TRUE(model->recording.get());
    EXPECT_EQ(model->recorder->activeID(), id);

    runUntil([&] { return !model->recording.get(); });
    EXPECT_FALSE(model->recorder->activeID());
    // The follow-up's pass ran: no leg on this computer can write it out.
    runUntil([&] { return row(id).attempts == 1; });
    EXPECT_EQ(row(id).lastError, "nothing on this computer can write it out");
    EXPECT_EQ(row(id).state, CaptureState::recorded);
}

// A disk that fills while it records: the file takes `room` bytes in all,
// part of the write that reaches past them, and nothing more.
ZorurAza::PCMWriter::Write diskWithRoom(std::int64_t room) {
    auto used = std::make_shared<std::int64_t>(ZorurAza::PCM::headerBytes);
    return [used, room](int fd, const void* bytes, std::size_t size) {
        const auto fits = static_cast<std::size_t>(std::clamp<std::int64_t>(room - *used, 0, std::int64_t(size)));
        if (fits > 0 && !Platform::writeAll(fd, bytes, fits)) return false;
        *used += static_cast<std::int64_t>(fits);
        if (fits == size) return true;
        errno = ENOSPC;
        return false;
    };
}

TEST_F(VoiceNotes, ADiskThatFillsEndsTheNoteAtOnceKeepsWhatWasSaidAndSaysSo) {
    // Spoken, fast: ten seconds take half a second.
    microphone = [] {
        return std::make_shared<ZorurAza::FixtureSource>(std::vector<std::int16_t>(1600, 700), 20.0, true);
    };
    makeModel(Json::object());
    // The disk has room for 9.55 s of audio.
    model->recorder = ZorurAza::CaptureRecorder::make(
        model->captures, model->recorder->timing(), [] { return nullptr; }, diskWithRoom(44 + 9550 * 32));
    model->startRecording();
    executor.runReady();
    ASSERT_TRUE(model->recording.get());
    const auto id = *model->recorder->activeID();

    runUntil([&] { return !model->recording.get(); });
    const std::string line =
        "this computer's disk is full, so the recording stopped after 0:09. the note keeps what you said up to there.";
    EXPECT_EQ(model->problem.get(), line);
    EXPECT_EQ(model->voiceEnded.get(), line);
    EXPECT_FALSE(model->recorder->activeID());
    // What reached the disk is the note: a whole WAV, handed on like any other.
    EXPECT_EQ(row(id).durationMs, 9550);
    EXPECT_FALSE(row(id).recovered);
    const auto file = model->captures->audioURL(row(id));
    EXPECT_EQ(std::filesystem::file_size(file), 44u + 9550u * 32u);
    std::ifstream in(file, std::ios::binary);
    std::string header(44, '\0');
    in.read(header.data(), 44);
    EXPECT_EQ(header, std::string(reinterpret_cast<const char*>(ZorurAza::PCM::header(9550 * 32).data()), 44));
    runUntil([&] { return row(id).attempts == 1; });

    // The next note starts without the last one's words.
    model->startRecording();
    EXPECT_EQ(model->voiceEnded.get(), std::nullopt);
    model->stopRecording();
}

// A start the full disk refused (the store could not take the row) says
// that the disk is full, as a note the full disk cut short does.
TEST_F(VoiceNotes, AStartOnAFullDiskSaysTheDiskIsFull) {
    makeModel(Json::object());
    auto& db = *model->captures->db();
    // The store may not grow: its capture pages are filled to the last byte
    // with rows ever shorter, until not even the shortest fits.
    const auto pages = ZorurAza::asInt(db.query("pragma page_count").front(), "page_count").value();
    db.run("pragma max_page_count = " + std::to_string(pages));
    int filler = 0;
    for (std::size_t size : {2000, 200, 20, 0}) {
        for (;;) {
            try {
                db.run(
                    "insert into capture (id, state, audio_file, started_at, raw_transcript) values (?, "
                    "'transcribed', 'f.wav', 0, ?)",
                    {std::to_string(filler++), std::string(size, 'x')});
            } catch (const ZorurAza::SQLiteError& error) {
                ASSERT_EQ(error.code() & 0xFF, 13) << error.what();
                break;
            }
        }
    }
    const auto filled = model->captures->all().size();
    model->startRecording();
    executor.runReady();
    EXPECT_EQ(model->problem.get(),
              "this computer's disk is full, so the recording could not start. make some room on it, then try again.");
    EXPECT_FALSE(model->recording.get());
    EXPECT_EQ(model->captures->all().size(), filled);
}

TEST(RecordingCutLine, NamesAFullDiskAndTheTimeKept) {
    const auto failure = [](int error) {
        return std::make_exception_ptr(std::system_error(error, std::generic_category(), "cannot write"));
    };
    const std::string kept = " the note keeps what you said up to there.";
    const struct {
        std::exception_ptr failure;
        std::int64_t ms;
        std::string line;
    } cases[] = {
        {failure(ENOSPC), 2700, "this computer's disk is full, so the recording stopped after 0:02." + kept},
        {failure(EDQUOT), 65000, "this computer's disk is full, so the recording stopped after 1:05." + kept},
        {failure(EIO), 600000, "this computer could not write the recording, so it stopped after 10:00." + kept},
        {nullptr, 0, "this computer could not write the recording, so it stopped after 0:00." + kept},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperModel::recordingCutLine(c.failure, c.ms), c.line);
}

TEST_F(VoiceNotes, ThePassWritesOutWhatItCanAndSkipsWhatHeardNothing) {
    auto leg = std::make_shared<ScriptedLeg>("speech", LegOutcome::text("hello there"));
    legs = {leg};
    environment = {{"LANG", "fr_FR.UTF-8"}};
    makeModel(Json::object());
    recorded("a", 3, "speech: no speech recognized");
    recorded("b", 2, "cloud: no speech recognized", CaptureLanguage::fromCode("de"));
    recorded("c", 1);
    run(model->transcribePending());
    EXPECT_EQ(row("a").state, CaptureState::recorded) << "heard nothing on this Mac before";
    EXPECT_EQ(row("b").state, CaptureState::transcribed);
    EXPECT_EQ(row("b").rawTranscript, "hello there");
    EXPECT_EQ(row("b").transcribedBy, "speech");
    EXPECT_EQ(row("c").state, CaptureState::transcribed);
    // Oldest first; the capture's own language, else the person's (here the Mac's).
    EXPECT_EQ(leg->languages(), (std::vector{CaptureLanguage::fromCode("de"), CaptureLanguage::fromCode("fr")}));
    EXPECT_FALSE(model->transcribing);

    // A leg that fails keeps the row with one more attempt and the trail.
    endModel();
    legs = {std::make_shared<ScriptedLeg>("speech", LegOutcome::failed("model missing"))};
    makeModel(Json::object());
    recorded("d", 1);
    run(model->transcribePending());
    EXPECT_EQ(row("d").attempts, 1);
    EXPECT_EQ(row("d").lastError, "speech: failed (model missing)");
}

// A FIFO or a device in a recording's place would hold the pass for good,
// and a file name that leads out of the audio folder would end it: each is
// passed over with its reason, and the recordings beside them are written
// out.
TEST_F(VoiceNotes, AFileThatIsNoRecordingHoldsUpNoOther) {
    auto leg = std::make_shared<ScriptedLeg>("speech", LegOutcome::text("hello there"));
    legs = {leg};
    makeModel(Json::object());
    const auto audio = model->captures->audioDir();
    recorded("a", 4);
    recorded("fifo", 3);
    recorded("device", 2);
    // And a row whose file name would lead out of the audio folder.
    model->captures->insertRecording("unsafe", "../unsafe.wav",
                                     std::chrono::system_clock::now() - std::chrono::seconds(90), std::nullopt,
                                     std::nullopt);
    model->captures->closeRecording("unsafe", 1000, ZorurAza::CaptureStore::RecordingEnd::stopped, std::nullopt);
    recorded("b", 1);
    for (const char* good : {"a", "b"}) {
        std::vector<std::int16_t> samples(1600, 300);
        std::ofstream out(audio / (std::string(good) + ".wav"), std::ios::binary);
        const auto header = ZorurAza::PCM::header(static_cast<std::uint32_t>(samples.size() * 2));
        out.write(reinterpret_cast<const char*>(header.data()), 44);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }
    ASSERT_EQ(::mkfifo((audio / "fifo.wav").c_str(), 0600), 0);
    // Held open, so that a blocking open returns (and fails here) instead of hanging.
    const int held = ::open((audio / "fifo.wav").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The null device's numbers, made in the temporary folder; where mknod is
    // not allowed the FIFO shows the same rule.
    const bool device = ::mknod((audio / "device.wav").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    run(model->transcribePending());
    ::close(held);
    EXPECT_EQ(row("a").state, CaptureState::transcribed);
    EXPECT_EQ(row("b").state, CaptureState::transcribed);
    EXPECT_EQ(leg->calls(), 2);
    for (const char* odd : {"fifo", "device"}) {
        if (std::string(odd) == "device" && !device) continue;
        EXPECT_EQ(row(odd).state, CaptureState::recorded) << odd;
        EXPECT_EQ(row(odd).attempts, 1) << odd;
        EXPECT_TRUE(row(odd).lastError.value_or("").starts_with("the recording cannot be read (")) << odd;
    }
    EXPECT_EQ(row("unsafe").attempts, 1);
    EXPECT_EQ(row("unsafe").lastError, "not a plain file name: ../unsafe.wav");
}

TEST_F(VoiceNotes, APassAskedForDuringAnotherJoinsIt) {
    auto leg = std::make_shared<ScriptedLeg>("speech", LegOutcome::text("one"));
    legs = {leg};
    makeModel(Json::object());
    recorded("a", 1);
    leg->close();
    auto first = Platform::spawn(executor, model->transcribePending());
    runUntil([&] { return leg->calls() == 1; });
    recorded("b", 0);  // recorded during the pass: it waits for the next one
    auto second = Platform::spawn(executor, model->transcribePending());
    executor.runReady();
    EXPECT_FALSE(second.isDone());
    leg->open();
    runUntil([&] { return first.isDone() && second.isDone(); });
    EXPECT_EQ(leg->calls(), 1);
    EXPECT_EQ(row("b").state, CaptureState::recorded);
    run(model->transcribePending());
    EXPECT_EQ(leg->calls(), 2);
    EXPECT_EQ(row("b").state, CaptureState::transcribed);
}

TEST_F(VoiceNotes, TheLanguageIsThePreferenceElseTheMacs) {
    struct Case {
        std::optional<std::string> stored;
        std::string lang;
        CaptureLanguage expected;
    } cases[] = {
        {"", "fr_FR.UTF-8", CaptureLanguage::fromCode("fr")},
        {std::nullopt, "fr_FR.UTF-8", CaptureLanguage::fromCode("fr")},
        {"auto", "fr_FR.UTF-8", CaptureLanguage::automatic()},
        {"de", "fr_FR.UTF-8", CaptureLanguage::fromCode("de")},
        {"", "C", CaptureLanguage::automatic()},
    };
    for (const auto& c : cases) {
        environment = {{"LANG", c.lang}};
        makeModel(Json::object());
        if (c.stored) defaults->set(model->captureLanguageKey(), *c.stored);
        EXPECT_EQ(model->captureLanguage(), c.expected) << c.stored.value_or("(none)") << " " << c.lang;
        defaults->remove(model->captureLanguageKey());
        endModel();
    }
}

TEST_F(VoiceNotes, AfterANoteTheCoreGetsItsTextThenTheJobsSetting) {
    legs = {std::make_shared<ScriptedLeg>("speech", LegOutcome::text("buy oat milk"))};
    // A sound, however little of it is recorded: digital silence is never
    // handed to a leg.
    microphone = [] {
        return std::make_shared<ZorurAza::FixtureSource>(std::vector<std::int16_t>(1600, 300), 1.0, true);
    };
    makeModel(serverInfo());
    signInByCode("wes@example.com");
    runUntil([&] { return count("jobs") == 1; });
    model->startRecording();
    executor.runReady();
    const auto id = *model->recorder->activeID();
    model->stopRecording();
    runUntil([&] { return count("jobs") == 2; });

    // The update's second capture pass hands the note again while the core
    // has not yet reported its audio uploaded, which depends on the core's
    // own pace: once or twice, always this note with its text.
    const auto captures = coreRequests("capture");
    ASSERT_GE(captures.size(), 1u);
    ASSERT_LE(captures.size(), 2u);
    for (const auto& capture : captures) {
        EXPECT_EQ(capture.value("capture", ""), id) << capture.dump();
        EXPECT_EQ(capture.value("transcript", ""), "buy oat milk") << capture.dump();
    }
    const auto ops = coreOps();
    const auto at = [&](const std::string& op) { return std::find(ops.rbegin(), ops.rend(), op) - ops.rbegin(); };
    EXPECT_GT(at("capture"), at("jobs")) << "jobs come after the update";
    EXPECT_EQ(row(id).state, CaptureState::transcribed);
}

}  // namespace
}  // namespace tavo_helper
