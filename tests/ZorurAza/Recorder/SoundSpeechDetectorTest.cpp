/*
 * Checks how the speech detector turns blocks of 16-bit samples into windows marked speech or not.
 * Most tests put a scripted classifier behind it: what is fed comes out in a shared log, and the
 * test calls the stored observer to send results back through the detector to the window callback.
 * The last test runs the detector's own classifier on a spoken sentence. Feeding is handed to a
 * queue, so a test calls finish() before it reads what feeding produced.
 */
#include "ZorurAza/Recorder/SoundSpeechDetector.h"

#include <gtest/gtest.h>

#include <thread>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFileReader.h"
#include "ZorurAza/Recorder/FixtureSamples.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace {

using Platform::SoundClassificationResult;
using ZorurAza::SoundSpeechDetector;

// A classifier the test scripts: it records what it is asked to analyse and
// delivers the results the test gives it, on the test's thread.
class ScriptedClassifier final : public Platform::SoundClassifier {
public:
    struct Analyzed {
        std::int64_t position;
        std::vector<float> samples;
    };
    // Shared between the classifier and its analyzers, so a test can still read it once the
    // detector has let an analyzer go. The lock is there because analysis runs on the detector's
    // queue and not on the test's thread.
    struct Log {
        std::mutex lock;
        std::vector<Analyzed> analyzed;
        int completed = 0;
    };

    std::unique_ptr<Platform::SoundStreamAnalyzer> makeAnalyzer(double sampleRate, double overlapFactor,
                                                                Observer observer) override {
        // Thrown before anything is stored, so a failed start leaves no observer and no analyzer
        // behind.
        if (fail) throw Platform::AudioError("the classifier is not there");
        rate = sampleRate;
        overlap = overlapFactor;
        // Kept so the test can play the classifier and deliver results whenever it likes. Each new
        // start replaces it.
        this->observer = observer;
        return std::make_unique<Analyzer>(log);
    }

    class Analyzer final : public Platform::SoundStreamAnalyzer {
    public:
        explicit Analyzer(std::shared_ptr<Log> log) : log_(std::move(log)) {}
        void analyze(std::span<const float> samples, std::int64_t position) override {
            std::lock_guard guard(log_->lock);
            // The samples are copied, because a span only points at the caller's memory.
            log_->analyzed.push_back({position, {samples.begin(), samples.end()}});
        }
        void completeAnalysis() override {
            std::lock_guard guard(log_->lock);
            ++log_->completed;
        }

    private:
        std::shared_ptr<Log> log_;
    };

    bool fail = false;
    double rate = 0;
    double overlap = 0;
    Observer observer;
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

struct Window {
    bool isSpeech;
    std::int64_t startMs;
    std::int64_t endMs;
    bool operator==(const Window&) const = default;
};

// Wires a detector with a confidence of 0.5 to the scripted classifier and collects its windows.
// start() may be called again after finish(), and the windows then go on in the same list.
struct Harness {
    std::shared_ptr<ScriptedClassifier> classifier = std::make_shared<ScriptedClassifier>();
    SoundSpeechDetector detector{0.5, classifier};
    std::mutex lock;
    std::vector<Window> windows;

    void start() {
        detector.start([this](bool isSpeech, std::int64_t startMs, std::int64_t endMs) {
            std::lock_guard guard(lock);
            windows.push_back({isSpeech, startMs, endMs});
        });
    }
    // Waits until the queue has run everything fed so far.
    void drain() { detector.finish(); }
};

TEST(SoundSpeechDetector, AWindowIsSpeechWhenASpeechLikeLabelReachesTheConfidence) {
    struct Case {
        const char* name;
        std::vector<Platform::SoundClassification> labels;
        bool speech;
    };
    // The bound is inclusive, 0.5 passes and 0.49 does not, and a louder sound of another kind
    // does not hide a speech label. Labels must match whole: "speech_synthesizer" at 0.8 is not
    // speech.
    const Case cases[] = {
        {"speech at exactly 0.5", {{"speech", 0.5}}, true},
        {"speech at 0.49 and another sound at 0.9", {{"music", 0.9}, {"speech", 0.49}}, false},
        {"another sound at 0.9, whispering at 0.6", {{"dog", 0.9}, {"whispering", 0.6}}, true},
        {"shout", {{"shout", 0.7}}, true},
        {"yell", {{"yell", 0.51}}, true},
        {"no speech label", {{"silence", 0.99}, {"speech_synthesizer", 0.8}}, false},
        {"no labels at all", {}, false},
    };
    Harness harness;
    harness.start();
    EXPECT_EQ(harness.classifier->rate, 16000);
    EXPECT_EQ(harness.classifier->overlap, 0.5);
    double start = 0;
    for (const auto& c : cases) {
        harness.classifier->observer(SoundClassificationResult{start, 0.975, c.labels});
        start += 0.4875;
    }
    // No drain is needed: each observer call has run the window callback by the time it returns.
    ASSERT_EQ(harness.windows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(harness.windows[i].isSpeech, cases[i].speech) << cases[i].name;
    }
    // Bounds in whole milliseconds, cut toward zero.
    EXPECT_EQ(harness.windows[0], (Window{true, 0, 975}));
    // The second window runs from 0.4875 s to 1.4625 s, and the half milliseconds are dropped at
    // both ends.
    EXPECT_EQ(harness.windows[1], (Window{false, 487, 1462}));
    EXPECT_EQ(harness.windows[4], (Window{true, 1950, 2925}));
}

// Positions count samples, not blocks, and dropped or empty blocks do not move them. The second
// accepted block therefore sits at 4096.
TEST(SoundSpeechDetector, BlocksAreAnalysedInOrderAtTheirStreamPositionsAsFloats) {
    Harness harness;
    std::vector<std::int16_t> block(4096, 0);
    // The two ends of the 16-bit range and a middle value show the scale: dividing by 32768 gives
    // exactly -1 and 0.5, while the highest sample stays just under 1.
    block[0] = -32768;
    block[1] = 16384;
    block[2] = 32767;
    harness.detector.feed(block);  // before start: dropped
    harness.start();
    harness.detector.feed({});  // empty: ignored
    harness.detector.feed(block);
    harness.detector.feed(block);
    harness.drain();
    harness.detector.feed(block);  // after finish: dropped
    harness.drain();
    auto& analyzed = harness.classifier->log->analyzed;
    ASSERT_EQ(analyzed.size(), 2u);
    EXPECT_EQ(analyzed[0].position, 0);
    EXPECT_EQ(analyzed[1].position, 4096);
    EXPECT_EQ(analyzed[0].samples.size(), 4096u);
    EXPECT_EQ(analyzed[0].samples[0], -1.0f);
    EXPECT_EQ(analyzed[0].samples[1], 0.5f);
    EXPECT_FLOAT_EQ(analyzed[0].samples[2], 32767.0f / 32768.0f);
    // finish() ran twice but analysis was completed once, so a repeated finish does nothing more.
    EXPECT_EQ(harness.classifier->log->completed, 1);
}

TEST(SoundSpeechDetector, ResultsAfterFinishAreIgnoredAndAStartBeginsAtPositionZero) {
    Harness harness;
    harness.start();
    harness.detector.feed(std::vector<std::int16_t>(100, 1));
    harness.detector.finish();
    // Taken from the first run, because the next start overwrites the stored observer.
    auto lateResult = harness.classifier->observer;
    // Comes from another thread, as a classifier's late result might. Joining makes sure it has
    // been handled before the windows are checked.
    std::thread([&] { lateResult(SoundClassificationResult{0, 1, {{"speech", 1}}}); }).join();
    EXPECT_TRUE(harness.windows.empty());

    harness.start();
    harness.detector.feed(std::vector<std::int16_t>(50, 1));
    harness.drain();
    ASSERT_EQ(harness.classifier->log->analyzed.size(), 2u);
    // The second run starts again at 0 and does not carry on from the 100 samples of the first.
    EXPECT_EQ(harness.classifier->log->analyzed[1].position, 0);
}

TEST(SoundSpeechDetector, AClassifierThatCannotStartIsReportedAndLeavesTheDetectorIdle) {
    Harness harness;
    harness.classifier->fail = true;
    // The classifier's own error reaches the caller of start(). Feeding and finishing afterwards
    // must still be harmless.
    EXPECT_THROW(harness.start(), Platform::AudioError);
    harness.detector.feed(std::vector<std::int16_t>(100, 1));
    harness.drain();
    EXPECT_TRUE(harness.classifier->log->analyzed.empty());
}

TEST(SoundSpeechDetector, OverWebRtcFindsWhereTheSpokenSentenceEnds) {
    TestSupport::TemporaryFolder folder;
    auto samples = ZorurAza::loadSamples(TestSupport::speech(folder.path(), "speech", 6.0));
    SoundSpeechDetector detector(0.5);
    std::mutex lock;
    std::vector<Window> windows;
    detector.start([&](bool isSpeech, std::int64_t startMs, std::int64_t endMs) {
        std::lock_guard guard(lock);
        windows.push_back({isSpeech, startMs, endMs});
    });
    // 1365 is not a multiple of the 160 samples in 10 ms, so blocks end in the middle of a frame
    // and the remainder has to carry over. The last block is cut to what is left.
    for (std::size_t at = 0; at < samples.size(); at += 1365) {
        detector.feed(std::span(samples).subspan(at, std::min<std::size_t>(1365, samples.size() - at)));
    }
    // Waits for everything fed, so the windows can be read below without the lock.
    detector.finish();
    ASSERT_FALSE(windows.empty());
    std::int64_t lastSpeechEnd = 0;
    for (const auto& window : windows) {
        if (window.isSpeech) lastSpeechEnd = std::max(lastSpeechEnd, window.endMs);
    }
    // The sentence lasts about 7.4 s and quiet follows it. An end beyond 9 s would mean that quiet
    // was taken for speech.
    EXPECT_GT(lastSpeechEnd, 6000);
    EXPECT_LT(lastSpeechEnd, 9000);
    // Finishing reports the tail: analysis reaches the last whole 10 ms.
    EXPECT_EQ(windows.back().endMs, static_cast<std::int64_t>(samples.size()) / 160 * 10);
}

}  // namespace
