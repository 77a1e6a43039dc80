/*
 * Runs the recorder against a store on disk, with a hand-driven source and a scripted detector.
 * Audio pushed by the source goes into a WAV file, moves the duration and check-ins on and feeds
 * the detector, whose windows decide on silence and the end of speech. `stop` completes the file
 * and its row, `discard` removes both, and `recover` deals with rows and files that a crash left
 * between those steps. Many expectations rest on the audio format: 16 samples or 32 bytes a
 * millisecond, after a 44-byte header.
 */
#include "ZorurAza/Recorder/CaptureRecorder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "Platform/Files/WriteAll.h"
#include "ZorurAza/Recording/PCM.h"
#include "tests/ZorurAza/Recorder/RecorderTwins.h"

namespace {

using TestSupport::EventLog;
using TestSupport::ManualSource;
using TestSupport::ScriptedDetector;
using TestSupport::StoreFolder;
using ZorurAza::CaptureRecorder;
using ZorurAza::CaptureState;
using ZorurAza::VoiceEvent;
using ZorurAza::VoiceTiming;

// A whole number of seconds, so the time read back from the store can be compared with plain
// equality.
const auto startTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

std::uintmax_t sizeOf(const std::filesystem::path& file) { return std::filesystem::file_size(file); }

// The recorders' callbacks hold a pointer to this fixture. The tests keep recorders as locals, so
// they are gone before the members below are destroyed.
class CaptureRecorderTest : public ::testing::Test {
protected:
    // The detector factory runs during `start`, not here, and adds one detector for a recording.
    // After a start, `detectors.back()` is therefore the detector of that recording.
    std::shared_ptr<CaptureRecorder> makeRecorder(VoiceTiming timing = VoiceTiming::standard()) {
        auto recorder = CaptureRecorder::make(folder.store, timing, [this] {
            auto detector = std::make_shared<ScriptedDetector>();
            // Read when the factory runs, so a test has to set the flag before it calls `start`.
            detector->failStart = detectorFails;
            detectors.push_back(detector);
            return detector;
        });
        recorder->setOnEvent([this](const std::string& id, VoiceEvent event) { events.add(id, event); });
        return recorder;
    }

    StoreFolder folder;
    std::vector<std::shared_ptr<ScriptedDetector>> detectors;
    bool detectorFails = false;
    EventLog events;
};

TEST_F(CaptureRecorderTest, StartWritesTheRowAndAnEmptyWavAndASecondStartReturnsTheFirstID) {
    auto recorder = makeRecorder();
    auto first = std::make_shared<ManualSource>();
    EXPECT_EQ(recorder->start(first, "a1", startTime, ZorurAza::CaptureLanguage::fromCode("de"),
                              ZorurAza::CaptureSurface::app),
              "a1");
    auto row = folder.store->capture("a1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, CaptureState::recording);
    EXPECT_EQ(row->audioFile, "a1.wav");
    EXPECT_EQ(row->startedAt, startTime);
    EXPECT_EQ(row->language->stored(), "de");
    EXPECT_EQ(row->surface, ZorurAza::CaptureSurface::app);
    // The header alone: it is on disk before the first audio arrives.
    EXPECT_EQ(sizeOf(folder.audio("a1.wav")), 44u);
    EXPECT_EQ(first->starts, 1);

    auto second = std::make_shared<ManualSource>();
    // The caller learns of the running recording by its id. The second source is not started and
    // its id gets no row.
    EXPECT_EQ(recorder->start(second, "b2", startTime), "a1");
    EXPECT_EQ(second->starts, 0);
    EXPECT_FALSE(folder.store->capture("b2"));
    EXPECT_EQ(recorder->activeID(), "a1");
}

// An empty result from `stop` is the sign that nothing was being recorded; it is not an error.
TEST_F(CaptureRecorderTest, StopAndDiscardOnAnIdleRecorderDoNothing) {
    auto recorder = makeRecorder();
    EXPECT_FALSE(recorder->stop());
    recorder->discard();
    EXPECT_EQ(recorder->activeDurationMs(), 0);
    EXPECT_FALSE(recorder->activeID());
    EXPECT_TRUE(folder.store->all().empty());
}

// The speech copy is cut 2000 ms after the end of speech, and is made when at least 15000 ms would
// be left off. Speech ending at 3000 in 20000 gives a cut at 5000 and leaves 15000, just enough.
// Speech ending at 4000 gives 6000 and leaves 14000, so there is no copy, though the end is still
// stored.
TEST_F(CaptureRecorderTest, StopStoresTheDurationAndEndOfSpeechAndCutsASpeechCopyOnlyWhenDue) {
    struct Case {
        const char* name;
        std::int64_t durationMs;
        std::optional<std::int64_t> speechEndsMs;  // none: nothing said
        std::int64_t heardUntilMs;
        std::optional<std::int64_t> expectedEnd;
        std::optional<std::int64_t> expectedCut;
    };
    // In the last case the detector stops 4 s short of the end of the audio. Speech might lie in
    // the unheard part, so no end is stored and nothing is cut.
    const Case cases[] = {
        {"speech ends at 3 s of 20 s", 20000, 3000, 20000, 3000, 5000},
        {"speech ends at 4 s of 20 s: 14 s left after the cut", 20000, 4000, 20000, 4000, std::nullopt},
        {"nothing said", 20000, std::nullopt, 20000, std::nullopt, std::nullopt},
        {"analysis reached only 10 s of 14 s", 14000, 3000, 10000, std::nullopt, std::nullopt},
    };
    auto recorder = makeRecorder();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = "c" + std::to_string(++n);
        auto source = std::make_shared<ManualSource>();
        recorder->start(source, id, startTime);
        source->pushMs(c.durationMs);
        EXPECT_EQ(recorder->activeDurationMs(), c.durationMs);
        auto& detector = *detectors.back();
        // 16 samples a millisecond: 20000 ms make 320000 samples.
        EXPECT_EQ(detector.fedSamples, c.durationMs * 16);
        // The spoken window is 960 ms long and ends exactly where the speech is to end. With
        // nothing said, the quiet below begins at 0 instead.
        if (c.speechEndsMs) detector.say(true, *c.speechEndsMs - 960, *c.speechEndsMs);
        detector.quietUntil(c.speechEndsMs.value_or(0), c.heardUntilMs);
        detector.say(false, c.heardUntilMs - 960, c.heardUntilMs);

        auto row = recorder->stop();
        ASSERT_TRUE(row);
        EXPECT_TRUE(detector.finished);
        EXPECT_EQ(source->stops, 1);
        EXPECT_EQ(row->state, CaptureState::recorded);
        EXPECT_EQ(row->durationMs, c.durationMs);
        EXPECT_FALSE(row->recovered);
        EXPECT_EQ(row->speechEndMs, c.expectedEnd);
        // 32 bytes a millisecond, two for a sample: 20000 ms give 640000 bytes after the header.
        EXPECT_EQ(sizeOf(folder.audio(row->audioFile)), 44u + static_cast<std::uintmax_t>(c.durationMs) * 32);
        auto copy = folder.store->audioDir() / "speech" / row->audioFile;
        if (c.expectedCut) {
            ASSERT_TRUE(std::filesystem::exists(copy));
            EXPECT_EQ(sizeOf(copy), 44u + static_cast<std::uintmax_t>(*c.expectedCut) * 32);
            // While a copy exists, transcription is pointed at it instead of the full recording,
            // which keeps its whole length.
            EXPECT_EQ(folder.store->transcriptionURL(*row), copy);
        } else {
            EXPECT_FALSE(std::filesystem::exists(copy));
        }
        EXPECT_FALSE(recorder->activeID());
    }
}

TEST_F(CaptureRecorderTest, CheckInsAndSilenceReachTheOwnerOnceEachAndNeverAfterStop) {
    // The first number is the quiet that raises the silence event, 10000 ms, and the second the
    // check-in period, 2000 ms.
    auto recorder = makeRecorder(VoiceTiming{10000, 2000, 2000, 15000, 0.5, 3000});
    // The owner may call back into the recorder: the lock is not held.
    std::vector<std::int64_t> durationsSeen;
    // Replaces the callback set by `makeRecorder`, and asks for the duration from inside the
    // event.
    recorder->setOnEvent([&](const std::string& id, VoiceEvent event) {
        durationsSeen.push_back(recorder->activeDurationMs());
        events.add(id, event);
    });
    auto source = std::make_shared<ManualSource>();
    recorder->start(source, "r", startTime);
    source->pushMs(1900);
    EXPECT_TRUE(events.events().empty());
    source->pushMs(100);   // 2000 ms: the first period
    source->pushMs(5000);  // 7000 ms: two more periods in 50 blocks, one event each time the count grows
    auto& detector = *detectors.back();
    detector.say(true, 0, 960);
    detector.quietUntil(480, 10000);    // quiet for 9040 ms after speech: not yet
    detector.say(false, 10000, 10960);  // 10000 ms of quiet after the speech
    // The quiet goes on, but the silence has been reported and must not be reported again.
    detector.say(false, 10480, 11440);
    auto seen = events.events();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].second, VoiceEvent::checkIn(1));
    EXPECT_EQ(seen[1].second, VoiceEvent::checkIn(2));
    EXPECT_EQ(seen[2].second, VoiceEvent::checkIn(3));
    EXPECT_EQ(seen[3].second, VoiceEvent::silence());
    for (const auto& [id, event] : seen)
        EXPECT_EQ(id, "r");
    // The duration is already moved on when a check-in is told: the first sees 2000, not 1900. The
    // silence comes after all 7000 ms were pushed.
    EXPECT_EQ(durationsSeen, (std::vector<std::int64_t>{2000, 4000, 6000, 7000}));

    // After the stop, neither a late block nor a late window raises anything.
    auto window = detector.heldWindow();
    auto row = recorder->stop();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->durationMs, 7000);
    source->pushMs(2000);
    // This window was taken before the stop, like an analysis still under way then. Its quiet
    // reaches far past the limit, so without the guard it would be a candidate for another event.
    window(false, 11000, 30000);
    EXPECT_EQ(events.events().size(), 4u);
    EXPECT_EQ(sizeOf(folder.audio("r.wav")), 44u + 7000u * 32);
    EXPECT_FALSE(recorder->writeError());
}

// The error is caught inside to check its message and thrown on so that the outer expectation sees
// its type as well.
TEST_F(CaptureRecorderTest, ASourceThatCannotStartLeavesNoRowAndNoFileAndItsErrorReachesTheCaller) {
    auto recorder = makeRecorder();
    auto source = std::make_shared<ManualSource>();
    source->failStart = true;
    EXPECT_THROW(
        {
            try {
                recorder->start(source, "gone", startTime);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "the input is busy");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(folder.store->capture("gone"));
    EXPECT_FALSE(std::filesystem::exists(folder.audio("gone.wav")));
    EXPECT_FALSE(recorder->activeID());
    // The detector was made before the source failed, so `start` has to finish it on the way out.
    ASSERT_EQ(detectors.size(), 1u);
    EXPECT_TRUE(detectors[0]->finished);
    // The recorder is idle again and records the next one.
    EXPECT_EQ(recorder->start(std::make_shared<ManualSource>(), "next", startTime), "next");
}

// A failing detector does not fail the recording. The silence limit is 1000 ms and the check-in
// period 900000 ms, so after 3000 ms an empty event log shows that silence is not reported when
// nobody listens.
TEST_F(CaptureRecorderTest, ADetectorThatCannotStartLeavesARecordingWithoutAnEndOfSpeech) {
    detectorFails = true;
    auto recorder = makeRecorder(VoiceTiming{1000, 900000, 2000, 15000, 0.5, 3000});
    auto source = std::make_shared<ManualSource>();
    recorder->start(source, "deaf", startTime);
    source->pushMs(3000);
    auto row = recorder->stop();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->durationMs, 3000);
    EXPECT_FALSE(row->speechEndMs);
    EXPECT_TRUE(events.events().empty());
}

TEST_F(CaptureRecorderTest, DiscardRemovesTheRowAndTheRecording) {
    auto recorder = makeRecorder();
    auto source = std::make_shared<ManualSource>();
    recorder->start(source, "drop", startTime);
    source->pushMs(500);
    recorder->discard();
    EXPECT_EQ(source->stops, 1);
    EXPECT_TRUE(detectors.back()->finished);
    EXPECT_FALSE(folder.store->capture("drop"));
    EXPECT_FALSE(std::filesystem::exists(folder.audio("drop.wav")));
    EXPECT_FALSE(recorder->activeID());
    // A block may still arrive after the discard. Writing it would bring the removed file back,
    // with no row to name it.
    source->pushMs(100);  // late: nothing is written anywhere
    EXPECT_FALSE(std::filesystem::exists(folder.audio("drop.wav")));
    EXPECT_FALSE(recorder->writeError());
}

// `stop` has to reopen or repair the file by its path, so removing the file makes it throw. The
// recorder must still become idle, or no later recording could start.
TEST_F(CaptureRecorderTest, AFailedStopStillEndsTheRecordingAndFinishesTheDetector) {
    auto recorder = makeRecorder();
    auto source = std::make_shared<ManualSource>();
    recorder->start(source, "lost", startTime);
    source->pushMs(1000);
    std::filesystem::remove(folder.audio("lost.wav"));  // the header cannot be repaired
    EXPECT_THROW(recorder->stop(), std::system_error);
    EXPECT_FALSE(recorder->activeID());
    EXPECT_TRUE(detectors.back()->finished);
    // The row stays in the state that `recover` looks for, so a later pass can deal with it.
    EXPECT_EQ(folder.store->capture("lost")->state, CaptureState::recording);
    EXPECT_FALSE(recorder->stop());
}

// A disk that fills while it records: the file takes `room` bytes in all,
// part of the write that reaches past them, and nothing more.
ZorurAza::PCMWriter::Write diskWithRoom(std::int64_t room, int error = ENOSPC) {
    // Starts at the header's size because the header does not pass through this function, yet
    // takes room on the disk. The count is shared, so copies of the function go on counting
    // together.
    auto used = std::make_shared<std::int64_t>(ZorurAza::PCM::headerBytes);
    return [used, room, error](int fd, const void* bytes, std::size_t size) {
        // After fifteen blocks of 3200 bytes, 48000 bytes of audio are used. With room for 49600,
        // the sixteenth block fits 1600 bytes; the block after that would fit 0.
        const auto fits = static_cast<std::size_t>(std::clamp<std::int64_t>(room - *used, 0, std::int64_t(size)));
        if (fits > 0 && !Platform::writeAll(fd, bytes, fits)) return false;
        *used += static_cast<std::int64_t>(fits);
        if (fits == size) return true;
        // Set last, just before the return, because the error code reported by the recorder comes
        // from `errno`.
        errno = error;
        return false;
    };
}

TEST_F(CaptureRecorderTest, AFailingWriteEndsTheRecordingKeepingWhatTheFileTook) {
    // Room for 1.55 s of audio: the sixteenth block of 100 ms fits half.
    auto recorder = CaptureRecorder::make(
        folder.store, VoiceTiming{120000, 1000, 2000, 15000, 0.5, 3000},
        [this] {
            detectors.push_back(std::make_shared<ScriptedDetector>());
            return detectors.back();
        },
        diskWithRoom(44 + 1550 * 32));
    recorder->setOnEvent([this](const std::string& id, VoiceEvent event) { events.add(id, event); });
    auto source = std::make_shared<ManualSource>();
    recorder->start(source, "full", startTime);
    source->pushMs(1000);
    EXPECT_FALSE(recorder->writeError());
    // Would bring the recording to 3000 ms; the failure comes at 1550, before the second check-in
    // is due.
    source->pushMs(2000);

    ASSERT_TRUE(recorder->writeError());
    try {
        std::rethrow_exception(recorder->writeError());
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
    // The check-in at 1 s, then the failure, once; nothing is heard or
    // counted after it.
    const auto told = events.events();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].second, VoiceEvent::checkIn(1));
    EXPECT_EQ(told[1], std::make_pair(std::string("full"), VoiceEvent::writeFailed()));
    // The block that failed is not fed, although half of it reached the file: 1500 ms are heard
    // and counted, while the file holds 1550.
    EXPECT_EQ(detectors.back()->fedSamples, 1500 * 16);
    EXPECT_EQ(recorder->activeDurationMs(), 1500);
    EXPECT_EQ(sizeOf(folder.audio("full.wav")), 44u + 1550 * 32);

    // The owner stops it: the file is a whole WAV of what reached it.
    EXPECT_EQ(recorder->activeID(), "full");
    // The stored duration is taken from the file rather than from the running count, which is why
    // it is 1550 and not 1500.
    auto row = recorder->stop();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, CaptureState::recorded);
    EXPECT_EQ(row->durationMs, 1550);
    std::ifstream in(folder.audio("full.wav"), std::ios::binary);
    std::string header(44, '\0');
    in.read(header.data(), 44);
    // The header must state the 49600 bytes that are there; at the start it stated 0.
    EXPECT_EQ(header, std::string(reinterpret_cast<const char*>(ZorurAza::PCM::header(1550 * 32).data()), 44));
}

// The id becomes the file name, so one with a separator could leave the audio folder: `../outside`
// would land beside it, and an absolute path would replace the folder when joined to it. The check
// comes before the source, the row and the file.
TEST_F(CaptureRecorderTest, AnIDThatIsNotAPlainFileNameIsRefusedBeforeAnythingIsWritten) {
    auto recorder = makeRecorder();
    for (const char* id : {"../outside", "a/b", "/tmp/abs"}) {
        auto source = std::make_shared<ManualSource>();
        EXPECT_THROW(recorder->start(source, id, startTime), ZorurAza::CaptureFileNameError) << id;
        EXPECT_EQ(source->starts, 0);
    }
    EXPECT_TRUE(folder.store->all().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.store->audioDir().parent_path() / "outside.wav"));
}

TEST_F(CaptureRecorderTest, RecoverClosesEveryCutOffRecordingButTheActiveOne) {
    auto& db = *folder.store->db();
    // Writes the row directly, as a recorder that died would have left it. The start time matters
    // because recovery goes through the rows oldest first and reports failures in that order.
    auto insert = [&](const std::string& id, double startedAt, const std::string& file) {
        db.run("insert into capture (id, state, audio_file, started_at) values (?, 'recording', ?, ?)",
               {id, file, startedAt});
    };
    // Oldest first: a missing file, a row whose file name is unsafe, a
    // directory where the file should be, a file whose header still says 0,
    // and one cut off in its first moment, a header and no sample.
    insert("missing", 100, "missing.wav");
    insert("unsafe", 200, "../escape.wav");
    insert("folder", 300, "folder.wav");
    std::filesystem::create_directory(folder.audio("folder.wav"));
    insert("cut", 400, "cut.wav");
    {
        // A header of length 0 is what `start` writes. The real length has to come from the file
        // size: 64000 bytes are 2000 ms.
        auto header = ZorurAza::PCM::header(0);
        std::ofstream out(folder.audio("cut.wav"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), 44);
        out << std::string(64000, '\x01');
    }
    insert("soundless", 500, "soundless.wav");
    {
        auto header = ZorurAza::PCM::header(0);
        std::ofstream out(folder.audio("soundless.wav"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), 44);
        out << '\x01';  // half a sample
    }
    auto recorder = makeRecorder();
    auto source = std::make_shared<ManualSource>();
    // This row is in the same state as the broken ones; what spares it is that the recorder knows
    // it as active.
    recorder->start(source, "live", startTime);

    // One bad row does not end the pass. The error is thrown at the end and carries both the rows
    // that failed and those that were closed, so the caller loses neither.
    try {
        recorder->recover();
        FAIL() << "two rows cannot be closed";
    } catch (const CaptureRecorder::RecoveryError& error) {
        ASSERT_EQ(error.failures.size(), 2u);
        EXPECT_EQ(error.failures[0].id, "unsafe");
        EXPECT_EQ(error.failures[1].id, "folder");
        EXPECT_NE(std::string(error.what()).find("unsafe: "), std::string::npos) << error.what();
        ASSERT_EQ(error.recovered.size(), 1u);
        EXPECT_EQ(error.recovered[0].id, "cut");
    }
    // Nothing was said into those without a sample: they are discarded, as
    // a recording thrown away is, never handed on as a note.
    for (const char* soundless : {"missing", "soundless"}) {
        EXPECT_FALSE(folder.store->capture(soundless)) << soundless;
        EXPECT_FALSE(std::filesystem::exists(folder.audio(std::string(soundless) + ".wav"))) << soundless;
    }
    auto cut = folder.store->capture("cut");
    // No detector heard this audio in the pass, so there is no end of speech to store.
    EXPECT_FALSE(cut->speechEndMs);
    EXPECT_EQ(cut->durationMs, 2000);
    EXPECT_TRUE(cut->recovered);
    // A row that could not be closed is left as it was, to be tried again on the next pass.
    EXPECT_EQ(folder.store->capture("unsafe")->state, CaptureState::recording);
    EXPECT_FALSE(std::filesystem::exists(folder.store->audioDir().parent_path() / "escape.wav"));
    EXPECT_EQ(folder.store->capture("live")->state, CaptureState::recording);

    // Once the broken rows are mended, the next pass closes them and the
    // live recording still runs.
    std::filesystem::remove(folder.audio("folder.wav"));
    // Even the first 44 bytes are filler here. Recovery goes by the size, 3200 bytes of audio, and
    // not by what the header says.
    std::ofstream(folder.audio("folder.wav"), std::ios::binary) << std::string(44 + 3200, '\x01');
    db.run("delete from capture where id = 'unsafe'");
    auto again = recorder->recover();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, "folder");
    EXPECT_EQ(recorder->activeID(), "live");
    // Closed rows are not picked up again, so repeated passes do no harm.
    EXPECT_TRUE(recorder->recover().empty());
}

// A row whose recording is a link to a file outside the helper's folders, or
// a FIFO: the repair refuses it rather than writing through it or waiting on
// it, what the link leads to is left byte for byte, the row is never handed
// on, and a good recording beside it is recovered.
TEST_F(CaptureRecorderTest, RecoverWritesThroughNoLinkAndWaitsOnNoFIFO) {
    auto& db = *folder.store->db();
    const auto outside = folder.folder.path() / "outside";
    std::filesystem::create_directories(outside);
    // One target is longer than the 44-byte header and one shorter. That covers both ways a file
    // can be taken, as a recording to repair and as one without sound to throw away.
    const std::vector<std::pair<std::string, std::size_t>> linked{{"linked-long", 250}, {"linked-short", 6}};
    for (const auto& [id, size] : linked) {
        std::ofstream(outside / id, std::ios::binary) << std::string(size, 'o');
        std::filesystem::create_symlink(outside / id, folder.audio(id + ".wav"));
    }
    ASSERT_EQ(::mkfifo(folder.audio("fifo.wav").c_str(), 0600), 0);
    // Held open, so that a blocking open returns (and fails here) instead of hanging.
    const int held = ::open(folder.audio("fifo.wav").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::ofstream(folder.audio("good.wav"), std::ios::binary) << std::string(44 + 3200, '\x01');
    // Counts up so that the rows have a fixed age order, which the list of failures below follows.
    double at = 100;
    for (const char* id : {"linked-long", "linked-short", "fifo", "good"})
        db.run("insert into capture (id, state, audio_file, started_at) values (?, 'recording', ?, ?)",
               {std::string(id), std::string(id) + ".wav", at++});

    try {
        makeRecorder()->recover();
        FAIL() << "the link and the FIFO were recovered";
    } catch (const CaptureRecorder::RecoveryError& error) {
        std::vector<std::string> failed;
        for (const auto& failure : error.failures)
            failed.push_back(failure.id);
        EXPECT_EQ(failed, (std::vector<std::string>{"linked-long", "linked-short", "fifo"}));
        ASSERT_EQ(error.recovered.size(), 1u);
        EXPECT_EQ(error.recovered[0].id, "good");
    }
    ::close(held);
    for (const auto& [id, size] : linked) {
        std::ifstream in(outside / id, std::ios::binary);
        // Reads the target itself, not the link, so a header written through the link would show
        // here.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(size, 'o')) << id;
        EXPECT_EQ(folder.store->capture(id)->state, CaptureState::recording) << id;
    }
    EXPECT_EQ(folder.store->capture("fifo")->state, CaptureState::recording);
}

}  // namespace

namespace {

// A WAV of `ms` milliseconds of a steady tone.
void writeRecording(const std::filesystem::path& file, std::int64_t ms) {
    // Makes the parent as well, because a caller also writes into the `speech` folder.
    std::filesystem::create_directories(file.parent_path());
    // The header gets the full length, unlike that of a recording cut off by a crash.
    const auto bytes = static_cast<std::uint32_t>(ms * 32);
    auto header = ZorurAza::PCM::header(bytes);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), 44);
    out << std::string(bytes, '\x01');
}

}  // namespace

// What a crash between the steps of stop or discard leaves on disk, made by
// hand: recover() makes each good.
TEST_F(CaptureRecorderTest, RecoverWritesTheSpeechCopyAStopWasDueAndNoOther) {
    // The rows stand as if `stop` had stored its results and ended before writing the copy.
    // Recovery applies the same rule as `stop` to them, using the stored duration and end of
    // speech.
    auto& db = *folder.store->db();
    auto insert = [&](const std::string& id, const std::string& state, std::int64_t durationMs,
                      ZorurAza::SQLValue speechEnd, int recovered) {
        db.run(
            "insert into capture (id, state, audio_file, started_at, duration_ms, speech_end_ms, recovered) "
            "values (?, ?, ?, 1, ?, ?, ?)",
            {id, state, id + ".wav", durationMs, speechEnd, recovered});
        writeRecording(folder.audio(id + ".wav"), durationMs);
    };
    insert("due", "recorded", 20000, 3000, 0);          // cut at 5000 ms
    insert("short", "recorded", 20000, 4000, 0);        // 20000 - 6000 is under 15000: no copy
    insert("nospeech", "recorded", 20000, nullptr, 0);  // no end of speech
    // By its numbers this one would be due as well, 20000 - 5000 = 15000; only its state keeps the
    // copy from being made again.
    insert("done", "transcribed", 20000, 3000, 0);      // its copy was used and removed
    makeRecorder()->recover();

    auto due = *folder.store->capture("due");
    const auto copy = folder.store->transcriptionURL(due);
    // Without a copy the store points to the full recording, so the paths must differ before the
    // size means anything.
    ASSERT_NE(copy, folder.audio("due.wav"));
    EXPECT_EQ(sizeOf(copy), 44u + 5000u * 32u);
    for (const char* id : {"short", "nospeech", "done"}) {
        const auto record = *folder.store->capture(id);
        EXPECT_EQ(folder.store->transcriptionURL(record), folder.audio(record.audioFile)) << id;
    }
}

// A WAV file that no row names is removed, in the audio folder and in its `speech` folder alike. A
// file of another kind stays, even without a row.
TEST_F(CaptureRecorderTest, RecoverRemovesRecordingsNoRowNamesButNeverTheOneRecording) {
    writeRecording(folder.audio("thrown.wav"), 100);
    writeRecording(folder.audio("speech/thrown.wav"), 50);
    writeRecording(folder.audio("kept.wav"), 100);
    folder.store->db()->run(
        "insert into capture (id, state, audio_file, started_at, duration_ms) values ('kept', 'recorded', "
        "'kept.wav', 1, 100)");
    std::ofstream(folder.audio("notes.txt")) << "not a recording";

    auto recorder = makeRecorder();
    auto source = std::make_shared<ManualSource>();
    // Has to come before `recover`, since the active id is the one thing that protects this file.
    recorder->start(source, "live", startTime);
    // The live recording's row is gone too: only its being recorded keeps it.
    folder.store->db()->run("delete from capture where id = 'live'");
    recorder->recover();

    EXPECT_FALSE(std::filesystem::exists(folder.audio("thrown.wav")));
    EXPECT_FALSE(std::filesystem::exists(folder.audio("speech/thrown.wav")));
    EXPECT_TRUE(std::filesystem::exists(folder.audio("kept.wav")));
    EXPECT_TRUE(std::filesystem::exists(folder.audio("notes.txt")));
    EXPECT_TRUE(std::filesystem::exists(folder.audio("live.wav")));
    recorder->discard();
}

TEST_F(CaptureRecorderTest, AWriterThatCannotStartLeavesNoRowAndItsErrorReachesTheCaller) {
    // A folder where the recording's file belongs: the writer cannot make it.
    std::filesystem::create_directories(folder.audio("blocked.wav"));
    // With something inside, the folder cannot be cleared away by a plain remove either, so the
    // path stays blocked.
    std::ofstream(folder.audio("blocked.wav") / "inside") << "x";
    auto recorder = makeRecorder();
    auto source = std::make_shared<ManualSource>();
    EXPECT_THROW(recorder->start(source, "blocked", startTime), std::system_error);
    EXPECT_FALSE(folder.store->capture("blocked"));
    EXPECT_FALSE(recorder->activeID());
    // The file is opened before the detector is made and the source started. When it fails, there
    // is neither to undo.
    EXPECT_EQ(source->starts, 0);
    EXPECT_TRUE(detectors.empty());
    // Nothing is left half-started: the next recording runs.
    EXPECT_EQ(recorder->start(source, "next", startTime), "next");
    recorder->discard();
}

namespace {

// A small tmpfs mounted over a folder for the test's length, where this
// machine lets a test mount one.
class SmallDisk {
public:
    // A refused mount is kept as a state and not thrown, since mounting commonly needs rights that
    // a test run lacks. The caller has to ask `mounted()` before relying on the size limit.
    SmallDisk(const std::filesystem::path& folder, const char* size) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        const std::string options = std::string("size=") + size + ",mode=0700";
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        // `errno` is read at once, before another call can change it.
        if (!mounted_) refusal_ = std::strerror(errno);
    }
    ~SmallDisk() {
        // Unmounts only what this object mounted. `MNT_DETACH` takes the folder away at once, even
        // if a file on it is still open.
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& refusal() const { return refusal_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string refusal_;
};

}  // namespace

// The same on a real file system that fills: the recording's folder on a
// tmpfs of 128 KiB, about four seconds of audio.
TEST_F(CaptureRecorderTest, ARecordingOnADiskThatFillsEndsWithWhatTheDiskTook) {
    const auto audio = folder.folder.path() / "small";
    // Declared before the store and the recorder, so it is destroyed after them and their files
    // are closed by then.
    SmallDisk disk(audio, "128k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here: " << disk.refusal();
    // Shares the fixture's database but keeps its audio on the small disk, so filling that disk
    // does not touch the rows.
    auto store = std::make_shared<ZorurAza::CaptureStore>(folder.store->db(), audio);
    // The factory gives no detector at all, which a recording has to bear.
    auto recorder = CaptureRecorder::make(store, VoiceTiming::standard(), [] { return nullptr; });
    recorder->setOnEvent([this](const std::string& id, VoiceEvent event) { events.add(id, event); });
    auto source = std::make_shared<ManualSource>();
    recorder->start(source, "full", startTime);
    // 10000 ms need 320000 bytes, well over the 131072 the disk holds.
    source->pushMs(10000);

    ASSERT_TRUE(recorder->writeError());
    const auto told = events.events();
    EXPECT_EQ(std::count(told.begin(), told.end(), std::make_pair(std::string("full"), VoiceEvent::writeFailed())), 1);
    auto row = recorder->stop();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, CaptureState::recorded);
    ASSERT_TRUE(row->durationMs);
    // The disk's 131072 bytes less the header would hold 4094 ms at most. The lower bound leaves
    // slack for what the file system does not hand out.
    EXPECT_GT(*row->durationMs, 3000);
    EXPECT_LT(*row->durationMs, 4200);
    const auto size = sizeOf(audio / "full.wav");
    // The duration follows from the size on disk; the division drops a last part shorter than a
    // millisecond.
    EXPECT_EQ(*row->durationMs, static_cast<std::int64_t>(size - 44) / 32);
    std::ifstream in(audio / "full.wav", std::ios::binary);
    std::string header(44, '\0');
    in.read(header.data(), 44);
    EXPECT_EQ(
        header,
        std::string(reinterpret_cast<const char*>(ZorurAza::PCM::header(static_cast<std::uint32_t>(size - 44)).data()),
                    44));
}
