/*
 * Drives the microphone source through a fake input, with no sound hardware. The test and the fake
 * share one State, through which the test sets the format, plays buffers into the installed tap
 * and fires configuration observers. Everything runs on the test's thread: a played buffer has
 * passed through conversion to the sink by the time play() returns, so no locks or waits are
 * needed.
 */
#include "ZorurAza/Recorder/MicrophoneSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "Platform/Audio/AudioError.h"
#include "ZorurAza/Recorder/AudioSourceError.h"

namespace {

using Platform::AudioBuffer;
using Platform::AudioFormat;
using ZorurAza::MicrophoneSource;

// An input the test plays buffers into, as an audio engine's input node.
class FakeInput final : public Platform::AudioInput {
public:
    // Kept apart from the input because the source takes ownership of the input itself. Through
    // the shared State the test can still steer and inspect it.
    struct State {
        AudioFormat format{48000, 2};
        Tap tap;
        std::size_t tapFrames = 0;
        AudioFormat tapFormat;
        // Counts installations and is not lowered by removeTap(), so a restart shows up as 2 and a
        // tap that was put in and taken out again would still be seen.
        int taps = 0;
        bool running = false;
        bool failStart = false;
        std::map<ObserverID, Observer> observers;
    };
    explicit FakeInput(std::shared_ptr<State> state) : state_(std::move(state)) {}

    AudioFormat inputFormat() override { return state_->format; }
    void installTap(std::size_t frames, AudioFormat format, Tap tap) override {
        state_->tap = std::move(tap);
        state_->tapFrames = frames;
        state_->tapFormat = format;
        ++state_->taps;
    }
    void removeTap() override { state_->tap = nullptr; }
    void start() override {
        // Throws before `running` is set, as an input that is busy would. The source has to undo
        // whatever it set up earlier.
        if (state_->failStart) throw Platform::AudioError("the sound input cannot start: busy");
        state_->running = true;
    }
    void stop() override { state_->running = false; }
    ObserverID addConfigurationObserver(Observer observer) override {
        // Ids start at 1 and are not reused, so removing an old one cannot hit a later observer.
        state_->observers.emplace(++next_, std::move(observer));
        return next_;
    }
    void removeConfigurationObserver(ObserverID id) override { state_->observers.erase(id); }

private:
    std::shared_ptr<State> state_;
    ObserverID next_ = 0;
};

// Plays `frames` frames of a 440 Hz tone in the input's format.
void play(FakeInput::State& state, std::size_t frames) {
    // A fatal assertion leaves play() only, not the calling test, and needs a function that
    // returns void.
    ASSERT_TRUE(state.tap);
    // Uses the format the tap was installed with, not the input's current one, which a test may
    // have changed since.
    auto channels = static_cast<std::size_t>(state.tapFormat.channels);
    std::vector<float> samples(frames * channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // The phase starts at zero in each call, so successive buffers do not join into one smooth
        // tone. The tests compare lengths and the peak, which this hardly touches.
        auto value = 0.25f * static_cast<float>(
                                 std::sin(2 * std::numbers::pi * 440 * double(frame) / state.tapFormat.sampleRate));
        for (std::size_t channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = value;
    }
    state.tap(AudioBuffer{state.tapFormat, samples, frames});
}

struct Harness {
    std::shared_ptr<FakeInput::State> input = std::make_shared<FakeInput::State>();
    std::vector<std::vector<std::int16_t>> blocks;

    // Without a replacement the microphone's own samples are delivered.
    std::shared_ptr<MicrophoneSource> make(std::shared_ptr<ZorurAza::FixtureSamples> replacement = nullptr) {
        return MicrophoneSource::make(std::make_unique<FakeInput>(input), std::move(replacement));
    }
    ZorurAza::AudioSink sink() {
        // Needs no lock because the tap calls it on the test's thread. It points at this harness,
        // which each test declares before the source so that it outlives it.
        return [this](std::span<const std::int16_t> block) { blocks.emplace_back(block.begin(), block.end()); };
    }
};

TEST(MicrophoneSource, ConvertsEach48kStereoBufferTo16kMonoOnTheFly) {
    Harness harness;
    auto source = harness.make();
    source->start(harness.sink());
    EXPECT_TRUE(harness.input->running);
    EXPECT_EQ(harness.input->tapFrames, 4096u);
    EXPECT_EQ(harness.input->tapFormat, (AudioFormat{48000, 2}));
    for (int i = 0; i < 4; ++i)
        play(*harness.input, 4096);
    ASSERT_EQ(harness.blocks.size(), 4u);
    std::size_t total = 0;
    for (const auto& block : harness.blocks) {
        // 4096 / 3 is about 1365. The margin leaves room for frames a rate converter holds back
        // between buffers.
        EXPECT_NEAR(double(block.size()), 1365.0, 40.0);
        total += block.size();
    }
    // The margin for all four buffers is no wider than for one, so small losses may not add up: 20
    // samples missing from each would be 80 in total and fail.
    EXPECT_NEAR(double(total), 4 * 4096 / 3.0, 40.0);
    // The third block is used because it lies past the converter's start. The peak must be near
    // 0.25 * 32768 = 8192; adding the two equal channels instead of averaging them would give
    // 16384.
    auto peak = *std::max_element(harness.blocks[2].begin(), harness.blocks[2].end());
    EXPECT_NEAR(peak, 0.25 * 32768, 400);
}

TEST(MicrophoneSource, SixteenKilohertzMonoPassesThroughAtTheSameLength) {
    Harness harness;
    harness.input->format = {16000, 1};
    auto source = harness.make();
    source->start(harness.sink());
    play(*harness.input, 4096);
    ASSERT_EQ(harness.blocks.size(), 1u);
    // With the rate already right the length must match exactly, with nothing held back.
    EXPECT_EQ(harness.blocks[0].size(), 4096u);
}

TEST(MicrophoneSource, AnInputWithoutASampleRateFailsWithNoInputFormatAndNoTap) {
    Harness harness;
    harness.input->format = {0, 2};
    auto source = harness.make();
    try {
        source->start(harness.sink());
        FAIL();
    } catch (const ZorurAza::AudioSourceError& error) {
        EXPECT_EQ(error.domain, "MicrophoneSource");
        EXPECT_EQ(error.code, 1);
        EXPECT_STREQ(error.what(), "no input format");
    }
    // Zero installations shows the format is checked before the tap goes in, not cleaned up
    // afterwards.
    EXPECT_EQ(harness.input->taps, 0);
    EXPECT_TRUE(harness.input->observers.empty());
    EXPECT_FALSE(harness.input->running);
}

TEST(MicrophoneSource, AnInputThatCannotStartPassesItsErrorOn) {
    Harness harness;
    harness.input->failStart = true;
    auto source = harness.make();
    EXPECT_THROW(source->start(harness.sink()), Platform::AudioError);
    // The failed start must also take its observer back, or a later configuration change would
    // reach a source that is not running.
    EXPECT_TRUE(harness.input->observers.empty());
}

TEST(MicrophoneSource, AReplacementsSamplesTakeThePlaceOfTheMicrophonesAtItsPace) {
    Harness harness;
    std::vector<std::int16_t> fixture(1000);
    // Values run from 1 to 1000 with no zero among them, so the padding that follows can be told
    // from the samples.
    for (std::size_t i = 0; i < fixture.size(); ++i)
        fixture[i] = static_cast<std::int16_t>(i + 1);
    auto source = harness.make(std::make_shared<ZorurAza::FixtureSamples>(fixture));
    source->start(harness.sink());
    play(*harness.input, 4096);
    play(*harness.input, 4096);
    ASSERT_EQ(harness.blocks.size(), 2u);
    const auto& first = harness.blocks[0];
    EXPECT_NEAR(double(first.size()), 1365.0, 40.0);
    // The microphone's buffer sets only the length: of about 1365 samples the first 1000 come from
    // the replacement and the rest are zeros.
    EXPECT_TRUE(std::equal(fixture.begin(), fixture.end(), first.begin()));
    EXPECT_TRUE(std::all_of(first.begin() + 1000, first.end(), [](auto s) { return s == 0; }));
    EXPECT_NEAR(double(harness.blocks[1].size()), 1365.0, 40.0);
    EXPECT_TRUE(std::all_of(harness.blocks[1].begin(), harness.blocks[1].end(), [](auto s) { return s == 0; }));
}

TEST(MicrophoneSource, AConfigurationChangeRestartsWithTheNewFormat) {
    Harness harness;
    auto source = harness.make();
    source->start(harness.sink());
    ASSERT_EQ(harness.input->observers.size(), 1u);

    // The format changes before the observer is called, because the restart asks the input for its
    // format again.
    harness.input->format = {44100, 1};
    harness.input->observers.begin()->second();
    EXPECT_EQ(harness.input->taps, 2);
    EXPECT_EQ(harness.input->tapFormat, (AudioFormat{44100, 1}));
    EXPECT_TRUE(harness.input->running);
    play(*harness.input, 4096);
    ASSERT_EQ(harness.blocks.size(), 1u);
    // About 1486 samples are expected. Converting as if the rate were still 48000 would give about
    // 1365, well outside the margin.
    EXPECT_NEAR(double(harness.blocks[0].size()), 4096 * 16000 / 44100.0, 40.0);

    // A restart that fails is dropped: no tap, no blocks, no error.
    harness.input->format = {0, 1};
    // Also relies on the first restart having left an observer registered.
    harness.input->observers.begin()->second();
    EXPECT_FALSE(harness.input->tap);
    EXPECT_FALSE(harness.input->running);
}

TEST(MicrophoneSource, StopDropsTheSinkTheTapAndTheObserver) {
    Harness harness;
    auto source = harness.make();
    source->start(harness.sink());
    // Copied before stop(), since removing the tap clears the one in the shared state.
    auto tap = harness.input->tap;
    source->stop();
    EXPECT_FALSE(harness.input->tap);
    EXPECT_FALSE(harness.input->running);
    EXPECT_TRUE(harness.input->observers.empty());
    // A buffer already on its way finds no sink and is dropped.
    std::vector<float> samples(4096 * 2, 0.1f);
    tap(AudioBuffer{{48000, 2}, samples, 4096});
    EXPECT_TRUE(harness.blocks.empty());
    // It can be started again.
    source->start(harness.sink());
    play(*harness.input, 4096);
    // Exactly one block shows that the late buffer was dropped, not kept for the next start.
    EXPECT_EQ(harness.blocks.size(), 1u);
}

}  // namespace
