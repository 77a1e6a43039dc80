// Recordings that leave the test's own process: one cut off by killing the
// process that records, and one from a real sound server.
#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Audio/AudioFileReader.h"
#include "Platform/Process/ChildProcess.h"
#include "ZorurAza/Recorder/CaptureRecorder.h"
#include "ZorurAza/Recorder/MicrophoneSource.h"
#include "tests/ZorurAza/Recorder/RecorderTwins.h"

namespace {

using ZorurAza::CaptureRecorder;
using ZorurAza::CaptureState;

// Reads the four bytes at offset 40, where a WAV file with a plain 44-byte header keeps the length
// of its sample data, lowest byte first. For 128000 bytes they are 00 F4 01 00. The top byte is
// widened to 32 bits unsigned before its shift, because shifting a large byte by 24 would overflow
// a signed int. The array starts at zero, so a file too short to hold the field reads as 0.
std::uint32_t headerDataSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(40);
    unsigned char bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), 4);
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
}

// Runs the recorder in a helper process, kills it without warning and then recovers from the same
// database and folder here. The order matters: the helper must be dead before the file is
// measured, and the measuring must come before recover(), which rewrites the header.
TEST(RecordingEndToEnd, ARecordingCutOffByAKilledProcessIsRecoveredWithWhatReachedTheDisk) {
    TestSupport::TemporaryFolder folder;
    auto fixture = TestSupport::speech(folder.path(), "note", 1.0);
    auto database = folder.path() / "store.sqlite";
    auto audio = folder.path() / "Audio";

    Platform::ManualExecutor executor;
    std::string output;
    // Empty while the helper lives. The exit callback fills it while the executor is being run, so
    // the test has to keep running the executor to learn of the death.
    std::optional<Platform::ExitStatus> ended;
    Platform::LaunchOptions helper;
    helper.executable = TAVO_CRASH_HELPER;
    helper.arguments = {database.string(), audio.string(), fixture.string(), "cut", "40"};
    auto child = Platform::ChildProcess::launch(
        helper, executor, [&](Platform::Bytes bytes) { output += Platform::toString(bytes); },
        [&](Platform::ExitStatus status) { ended = status; });
    // The helper says so once 40 blocks have been written.
    executor.runUntil([&] { return output.find('\n') != std::string::npos; }, std::chrono::seconds(60));
    // Only the first line counts. If the wait ran out with no newline, the whole output is
    // compared, so the failure shows whatever the helper did say.
    EXPECT_EQ(output.substr(0, output.find('\n')), "recording");
    ::kill(child->pid(), SIGKILL);
    executor.runUntil([&] { return ended.has_value(); });
    // Tells a death by signal from an ordinary exit: a helper that finished by itself would have
    // closed its recording, leaving nothing to recover.
    ASSERT_TRUE(ended && ended->signalled);

    auto file = audio / "cut.wav";
    auto size = std::filesystem::file_size(file);
    EXPECT_GE(size, 44u + 40u * 3200u);   // the 40 blocks announced, and maybe more
    EXPECT_EQ(headerDataSize(file), 0u);  // the header was never rewritten

    auto store = std::make_shared<ZorurAza::CaptureStore>(ZorurAza::CaptureStore::openDatabase(database), audio);
    // The row still claims to be recording although its process is gone. This is the state
    // recovery starts from.
    ASSERT_EQ(store->capture("cut")->state, CaptureState::recording);
    auto recorder = CaptureRecorder::make(store, ZorurAza::VoiceTiming::standard());
    auto recovered = recorder->recover();
    ASSERT_EQ(recovered.size(), 1u);
    const auto& row = recovered[0];
    EXPECT_EQ(row.id, "cut");
    EXPECT_EQ(row.state, CaptureState::recorded);
    EXPECT_TRUE(row.recovered);
    // Clears the lowest bit, so half a sample at the end is not counted: 128001 data bytes become
    // 128000.
    auto dataBytes = (size - 44) & ~std::uintmax_t(1);
    // At 16 kHz, 16 bits and one channel a millisecond takes 32 bytes, so 128000 bytes give 4000
    // ms.
    EXPECT_EQ(row.durationMs, static_cast<std::int64_t>(dataBytes / 32));
    EXPECT_FALSE(row.speechEndMs);
    EXPECT_EQ(headerDataSize(file), dataBytes);
    // The speech copy goes with a known end of speech, and a recovered row has none.
    EXPECT_FALSE(std::filesystem::exists(audio / "speech" / "cut.wav"));
    // The recovered recording plays: every sample that reached the disk is there.
    Platform::AudioFileReader reader(file);
    EXPECT_EQ(reader.frames(), dataBytes / 2);
    // The first pass moved the row to recorded, so a second one finds nothing to do and recovery
    // can be repeated.
    EXPECT_TRUE(recorder->recover().empty());
}

// The helper dies halfway through a discard. Recovery must then finish the discard and not treat
// the capture as one that was cut off by accident.
TEST(RecordingEndToEnd, ADiscardCutOffByAKillNeverBringsTheCaptureBack) {
    TestSupport::TemporaryFolder folder;
    auto fixture = TestSupport::speech(folder.path(), "note", 1.0);
    auto database = folder.path() / "store.sqlite";
    auto audio = folder.path() / "Audio";

    Platform::ManualExecutor executor;
    std::string output;
    std::optional<Platform::ExitStatus> ended;
    Platform::LaunchOptions helper;
    helper.executable = TAVO_CRASH_HELPER;
    // Discards after 10 blocks and dies while the discard finishes its detector.
    helper.arguments = {database.string(), audio.string(), fixture.string(), "thrown", "10", "discard"};
    auto child = Platform::ChildProcess::launch(
        helper, executor, [&](Platform::Bytes bytes) { output += Platform::toString(bytes); },
        [&](Platform::ExitStatus status) { ended = status; });
    // No kill is sent from here: the helper ends itself, so the wait is for its exit and the check
    // below is that a signal caused it.
    executor.runUntil([&] { return ended.has_value(); }, std::chrono::seconds(60));
    ASSERT_TRUE(ended && ended->signalled);
    EXPECT_EQ(output, "recording\n");

    auto store = std::make_shared<ZorurAza::CaptureStore>(ZorurAza::CaptureStore::openDatabase(database), audio);
    auto recorder = CaptureRecorder::make(store, ZorurAza::VoiceTiming::standard());
    // Must run before the two checks below, which look at what is left once recovery is done:
    // neither a row nor an audio file.
    EXPECT_TRUE(recorder->recover().empty());
    EXPECT_FALSE(store->capture("thrown"));
    EXPECT_FALSE(std::filesystem::exists(audio / "thrown.wav"));
}

TEST(RecordingEndToEnd, TheMicrophoneRecordsSpeechPlayedIntoTheSoundServer) {
    if (!getenv("TAVO_PULSEAUDIO")) GTEST_SKIP() << "no private sound server: run under scripts/with-pulseaudio";
    TestSupport::StoreFolder folder;
    // 48 kHz stereo, as the server's null sink runs: the source converts it.
    auto spoken = TestSupport::speech(folder.folder.path(), "spoken", 2.0, 48000, 2);
    auto recorder = CaptureRecorder::make(folder.store, ZorurAza::VoiceTiming::standard());
    // Recording begins before the playback, so the start of the sentence is not lost.
    recorder->start(ZorurAza::MicrophoneSource::make(), "mic", std::chrono::system_clock::now());

    TestSupport::runToolOrThrow({"paplay", spoken.string()});
    // What the server played reaches the input over the sink's monitor a
    // moment later: wait for another second of recorded audio.
    auto until = recorder->activeDurationMs() + 1000;
    // Recorded time advances only while audio arrives, so a wall clock limit ends the loop if the
    // input falls silent.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (recorder->activeDurationMs() < until && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto row = recorder->stop();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, CaptureState::recorded);
    // The sound played lasts about 9.4 s, and the bound leaves some room below that.
    EXPECT_GE(*row->durationMs, 9000);  // 7.4 s of speech and 2 s of quiet
    ASSERT_TRUE(row->speechEndMs) << "the detector heard no speech in the recording";
    EXPECT_GE(*row->speechEndMs, 6000);
    EXPECT_LE(*row->speechEndMs, *row->durationMs);
    EXPECT_FALSE(recorder->writeError());

    Platform::AudioFileReader reader(folder.audio(row->audioFile));
    EXPECT_EQ(reader.format(), (Platform::AudioFormat{16000, 1}));
    // 16 frames make one millisecond: 152000 frames in the file must match a duration of 9500 ms
    // in the row.
    EXPECT_EQ(static_cast<std::int64_t>(reader.frames()) / 16, *row->durationMs);
}

// Changes the default input while the source is running and expects samples to keep coming through
// the same sink, with no second start() by the caller.
TEST(RecordingEndToEnd, TheMicrophoneFollowsAChangeOfInputDevice) {
    if (!getenv("TAVO_PULSEAUDIO")) GTEST_SKIP() << "no private sound server: run under scripts/with-pulseaudio";
    std::mutex lock;
    std::condition_variable arrived;
    std::size_t samples = 0;
    auto source = ZorurAza::MicrophoneSource::make();
    source->start([&](std::span<const std::int16_t> block) {
        {
            std::lock_guard guard(lock);
            samples += block.size();
        }
        arrived.notify_all();
    });
    // Counts from the total at the moment of the call, so audio that came earlier cannot satisfy
    // the wait. The total is read under the same lock the sink takes to add to it, and the wait
    // gives that lock up while it sleeps.
    auto waitForMore = [&](std::size_t more) {
        std::unique_lock guard(lock);
        auto target = samples + more;
        return arrived.wait_for(guard, std::chrono::seconds(30), [&] { return samples >= target; });
    };
    // One second of audio at 16 kHz proves the first input is delivering before it is replaced.
    ASSERT_TRUE(waitForMore(16000));

    // Another input, in another format, becomes the default: an input source
    // over a second sink (a monitor itself is never recorded from).
    auto module = TestSupport::runTool(
                      {"pactl", "load-module", "module-null-sink", "sink_name=tavo_other", "rate=44100", "channels=1"})
                      .output;
    // pactl prints the index of the module it loaded. Without it the module could not be unloaded
    // at the end.
    ASSERT_FALSE(module.empty());
    // Has to follow the sink, since this input takes its audio from that sink's monitor.
    auto input = TestSupport::runTool({"pactl", "load-module", "module-remap-source", "master=tavo_other.monitor",
                                       "source_name=tavo_other_mic"})
                     .output;
    ASSERT_FALSE(input.empty());
    TestSupport::runToolOrThrow({"pactl", "set-default-source", "tavo_other_mic"});
    EXPECT_TRUE(waitForMore(32000)) << "no audio after the input changed";
    auto streams = TestSupport::runTool({"pactl", "list", "source-outputs"}).output;
    // Restarted in the new input's own format: one channel (the server may
    // move the new sink's rate to suit the stream).
    EXPECT_NE(streams.find("float32le 1ch"), std::string::npos) << streams;

    // Stopped while the lock, the counter and the condition variable its sink refers to still
    // exist, and before its input is taken away.
    source->stop();
    TestSupport::runToolOrThrow({"pactl", "set-default-source", "tavo_mic"});
    // The input goes before the sink it reads from. The index is cut at the newline pactl printed
    // after it.
    TestSupport::runToolOrThrow({"pactl", "unload-module", input.substr(0, input.find_first_of("\n"))});
    TestSupport::runToolOrThrow({"pactl", "unload-module", module.substr(0, module.find_first_of("\n"))});
}

}  // namespace
