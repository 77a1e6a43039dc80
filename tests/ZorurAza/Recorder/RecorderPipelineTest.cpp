// The recorder with its real parts (the WebRTC speech detector, the WAV
// writer and the capture store) on speech made by espeak-ng and sox, played
// as fast as the recorder takes it.
#include <gtest/gtest.h>

#include "ZorurAza/Recorder/CaptureRecorder.h"
#include "ZorurAza/Recorder/FixtureSamples.h"
#include "ZorurAza/Recorder/SoundSpeechDetector.h"
#include "ZorurAza/Recording/PCM.h"
#include "tests/ZorurAza/Recorder/RecorderTwins.h"

namespace {

using TestSupport::EventLog;
using TestSupport::StoreFolder;
using ZorurAza::CaptureRecorder;
using ZorurAza::VoiceEvent;
using ZorurAza::VoiceTiming;

// The real detector, with feeding held back while its verdicts lag the audio
// fed by more than a few seconds: the recorder's events then come in the
// order they would in real time, however fast the audio arrives.
class PacedDetector final : public ZorurAza::SpeechDetector {
public:
    void start(Window window) override {
        inner_->start([this, window = std::move(window)](bool speech, std::int64_t fromMs, std::int64_t toMs) {
            {
                std::lock_guard guard(lock_);
                heardMs_ = toMs;
            }
            caughtUp_.notify_all();
            window(speech, fromMs, toMs);
        });
    }
    void feed(std::span<const std::int16_t> samples) override {
        {
            std::unique_lock guard(lock_);
            // Bounded, so a detector that stops answering cannot stall the test.
            caughtUp_.wait_for(guard, std::chrono::seconds(10), [&] { return fedMs_ - heardMs_ <= maxLagMs; });
            fedMs_ += static_cast<std::int64_t>(samples.size()) / 16;
        }
        inner_->feed(samples);
    }
    void finish() override { inner_->finish(); }

private:
    static constexpr std::int64_t maxLagMs = 3000;
    std::mutex lock_;
    std::condition_variable caughtUp_;
    std::int64_t fedMs_ = 0;
    std::int64_t heardMs_ = 0;
    // Last, so it goes first: no verdict reaches the members above after.
    std::shared_ptr<ZorurAza::SoundSpeechDetector> inner_ =
        std::make_shared<ZorurAza::SoundSpeechDetector>(VoiceTiming::standard().speechConfidence);
};

struct Pipeline {
    StoreFolder folder;
    EventLog events;
    std::mutex lock;
    std::vector<std::int64_t> writtenAtEvent;
    std::shared_ptr<CaptureRecorder> recorder =
        CaptureRecorder::make(folder.store, VoiceTiming::standard(), [] { return std::make_shared<PacedDetector>(); });

    Pipeline() {
        recorder->setOnEvent([this](const std::string& id, VoiceEvent event) {
            {
                std::lock_guard guard(lock);
                writtenAtEvent.push_back(recorder->activeDurationMs());
            }
            events.add(id, event);
        });
    }
    std::shared_ptr<TestSupport::RapidSource> play(const std::filesystem::path& file) {
        auto source = std::make_shared<TestSupport::RapidSource>(ZorurAza::loadSamples(file));
        recorder->start(source, "voice", std::chrono::system_clock::now());
        return source;
    }
};

TEST(RecorderPipeline, SpeechThenQuietRaisesSilenceTwoMinutesAfterTheSpeechAndGetsASpeechCopy) {
    Pipeline pipeline;
    auto file = TestSupport::speech(pipeline.folder.folder.path(), "note", 5.0);
    pipeline.play(file);
    ASSERT_TRUE(pipeline.events.waitFor(1));
    auto row = pipeline.recorder->stop();  // the owner stops on silence
    ASSERT_TRUE(row);
    ASSERT_EQ(pipeline.events.events()[0].second, VoiceEvent::silence());

    ASSERT_TRUE(row->speechEndMs) << "the detector heard no speech";
    auto speechEnd = *row->speechEndMs;
    EXPECT_GT(speechEnd, 6000);  // the sentence lasts about 7.4 s
    EXPECT_LT(speechEnd, 9000);
    EXPECT_GE(pipeline.writtenAtEvent[0], speechEnd + 120000);
    EXPECT_GE(*row->durationMs, speechEnd + 120000);
    EXPECT_FALSE(row->recovered);

    auto recording = pipeline.folder.audio(row->audioFile);
    EXPECT_EQ((std::filesystem::file_size(recording) - 44) / 32, static_cast<std::uintmax_t>(*row->durationMs));
    auto copy = pipeline.folder.store->transcriptionURL(*row);
    ASSERT_NE(copy, recording);
    EXPECT_EQ(std::filesystem::file_size(copy), 44u + static_cast<std::uintmax_t>(speechEnd + 2000) * 32);
    EXPECT_FALSE(pipeline.recorder->writeError());
}

TEST(RecorderPipeline, QuietOrDigitalZerosRaiseSilenceAfterTwoMinutesWithNoEndOfSpeech) {
    for (bool digital : {false, true}) {
        SCOPED_TRACE(digital ? "digital zeros" : "quiet");
        Pipeline pipeline;
        auto file = digital ? TestSupport::zeros(pipeline.folder.folder.path(), "zeros", 2.0)
                            : TestSupport::quiet(pipeline.folder.folder.path(), "quiet", 2.0);
        pipeline.play(file);
        ASSERT_TRUE(pipeline.events.waitFor(1));
        auto row = pipeline.recorder->stop();
        ASSERT_TRUE(row);
        EXPECT_EQ(pipeline.events.events()[0].second, VoiceEvent::silence());
        // The detector runs behind the writer, by how much depends on the machine.
        EXPECT_GE(pipeline.writtenAtEvent[0], 120000);
        EXPECT_FALSE(row->speechEndMs);
        auto recording = pipeline.folder.audio(row->audioFile);
        EXPECT_EQ(pipeline.folder.store->transcriptionURL(*row), recording);
        EXPECT_EQ(ZorurAza::PCM::holdsOnlyZeros(recording), digital);
    }
}

TEST(RecorderPipeline, ALongRecordingChecksInAtFifteenMinutesOfAudio) {
    Pipeline pipeline;
    pipeline.play(TestSupport::quiet(pipeline.folder.folder.path(), "quiet", 3.0));
    ASSERT_TRUE(pipeline.events.waitFor(2, std::chrono::seconds(300)));
    auto row = pipeline.recorder->stop();
    auto events = pipeline.events.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second, VoiceEvent::silence());
    EXPECT_EQ(events[1].second, VoiceEvent::checkIn(1));
    EXPECT_EQ(pipeline.writtenAtEvent[1], 900000);
    ASSERT_TRUE(row);
    EXPECT_GE(*row->durationMs, 900000);
}

}  // namespace
