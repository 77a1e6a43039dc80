/*
 * Checks the quick-capture controller against a clock moved by hand: the voice-note row, the
 * microphone card, what typing and closing do to a note, the haptic taps and the panel's frame.
 * Tasks and timers run when a test calls runReady() or advance(), so a test can look at the state
 * just before and just after a step. ModelTwin logs the calls it gets as strings, and tests
 * compare that log for order as well as content, often clearing it first to leave out what opening
 * added. A closed panel counts as leaving until the test calls endFade().
 */
#include "CaptureTwins.h"

#include "Platform/Async/ManualExecutor.h"
#include "tavo_helper/Capture/QuickCapture.h"

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using namespace std::chrono_literals;
using State = PermissionState;

// The central model as the panel uses it: a voice note starts when asked
// (unless told not to), and records as long as the test says.
struct ModelTwin : CaptureModel {
    // The call is logged even when `starts` is false, so a request that has no effect still shows.
    void startRecording() override {
        calls.push_back("start");
        if (starts) recordingNow.set(true);
    }
    void stopRecording() override {
        calls.push_back("stop");
        recordingNow.set(false);
        ms = 0;
    }
    // The text is logged as it comes, with no filter for empty or blank text; an entry of just
    // "keep:" means a keep with nothing typed.
    void keepTyped(const std::string& text) override { calls.push_back("keep:" + text); }
    Platform::Observable<bool>& recording() override { return recordingNow; }
    std::int64_t recordedMs() const override { return recordingNow.get() ? ms : 0; }
    void dropRecording() override {
        calls.push_back("drop");
        recordingNow.set(false);
        ms = 0;
    }

    Platform::Observable<bool> recordingNow{false};
    bool starts = true;
    // Set by a test after opening, as the length of the running note. Stopping and dropping put it
    // back to 0, so the next note does not begin with the old length.
    std::int64_t ms = 0;
    std::vector<std::string> calls;
};

class QuickCaptureTest : public ::testing::Test {
protected:
    QuickCaptureTest() { make(); }
    // The controller's first microphone reading is only queued here. A test that sets `microphone`
    // as its first step is still in time, because the field is read when runReady() runs the task.
    void make() {
        QuickCapture::Surroundings s;
        s.microphoneState = [this]() -> Platform::Task<std::optional<State>> {
            ++reads;
            co_return microphone;
        };
        s.askMicrophone = [this]() -> Platform::Task<State> {
            ++asks;
            co_return askAnswer;
        };
        s.activations = [this](std::function<void()> listener) {
            return activations.subscribe([listener = std::move(listener)](const int&) { listener(); });
        };
        s.settingsPlace = SettingsPlace::soundSettings;
        s.openSettings = [this] { ++settingsOpened; };
        // The time is stored, not just a count, so that a test can measure the gap between two
        // taps.
        s.haptic = [this] { taps.push_back(executor.now()); };
        // The controller owns the window and `panel` only points into it, so `panel` must not be
        // used after `capture` is reset.
        capture = std::make_unique<QuickCapture>(executor, model, std::move(s), [this](QuickCapture&) {
            auto made = std::make_unique<TestSupport::PanelTwin>();
            panel = made.get();
            ++panelsMade;
            return made;
        });
    }
    // Opens the panel and lets the microphone's reading land.
    void open() {
        capture->open();
        executor.runReady();
    }
    // The count goes up so that each call sets a new value for the listeners.
    void activate() {
        activations.set(activations.get() + 1);
        executor.runReady();
    }
    // Takes the texts out of the log in order: "keep:first" gives "first", and "keep:" gives an
    // empty string.
    std::vector<std::string> keptNotes() const {
        std::vector<std::string> kept;
        for (auto& call : model.calls)
            if (call.rfind("keep:", 0) == 0) kept.push_back(call.substr(5));
        return kept;
    }

    Platform::ManualExecutor executor;
    ModelTwin model;
    std::optional<State> microphone = State::granted;
    State askAnswer = State::granted;
    int asks = 0, settingsOpened = 0, panelsMade = 0, reads = 0;
    Platform::Observable<int> activations{0};
    std::vector<Platform::Executor::Clock::time_point> taps;
    TestSupport::PanelTwin* panel = nullptr;
    // Declared last and so destroyed first, while the executor, the model and the fields its
    // callbacks use still exist.
    std::unique_ptr<QuickCapture> capture;
};

// A third of the way down the 870 high screen that begins at y = 30 is 320; less half the panel's
// height of 180, the top edge is at 230.
TEST_F(QuickCaptureTest, OpeningWithTheMicrophoneRecordsAtOnce) {
    open();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->visible);
    // Centred across, its middle a third of the way down the usable screen.
    EXPECT_EQ(panel->current, (PanelFrame{540, 30 + 870.0 / 3 - 90, 520, 180}));
    // Focus is a count and not a flag, so opening a panel that already shows is a change as well:
    // the second open makes it 2.
    EXPECT_EQ(capture->text.focus.get(), 1);
    EXPECT_TRUE(capture->text.recording.get());
    EXPECT_EQ(capture->text.microphone.get(), std::nullopt);
    EXPECT_EQ(model.calls, std::vector<std::string>{"start"});
    EXPECT_EQ(taps.size(), 1u);
    EXPECT_EQ(capture->microphoneWatch(), nullptr);

    model.ms = 1200;
    // The row's time is copied from the model by a ticker, so a new length shows only once the
    // clock has moved on by a tick of 250 ms.
    executor.advance(250ms);
    EXPECT_EQ(capture->text.recordingMs.get(), 1200) << "counts up from the recorded audio";
    model.ms = 65000;
    executor.advance(250ms);
    EXPECT_EQ(elapsedText(capture->text.recordingMs.get()), "1:05");
}

// Parts of a second are dropped, not rounded: 59999 ms is 59 whole seconds and reads 0:59. Seconds
// have two digits, while minutes are not padded.
TEST_F(QuickCaptureTest, ElapsedTime) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {{0, "0:00"}, {999, "0:00"}, {59999, "0:59"}, {60000, "1:00"}, {65000, "1:05"}, {600000, "10:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(elapsedText(c.ms), c.text) << c.ms;
}

TEST_F(QuickCaptureTest, TheRowGoesAtTheFirstTickAfterTheGraceWhenNothingRecords) {
    model.starts = false;
    open();
    EXPECT_TRUE(capture->text.recording.get());
    // The sixth tick falls on 1500 ms, which is still within the grace; the seventh, at 1750 ms,
    // is the first past it and takes the row away.
    executor.advance(1500ms);
    EXPECT_TRUE(capture->text.recording.get()) << "at 1.5 s exactly it still shows";
    executor.advance(250ms);
    EXPECT_FALSE(capture->text.recording.get());
}

TEST_F(QuickCaptureTest, TheRowStaysPastTheGraceWhileTheVoiceNoteRecords) {
    open();
    ASSERT_TRUE(model.recordingNow.get());
    executor.advance(5s);
    EXPECT_TRUE(capture->text.recording.get()) << "the sign that the microphone is live stays";
    // The recorder's own stop (silence) takes it away at the next tick.
    model.recordingNow.set(false);
    executor.advance(250ms);
    EXPECT_FALSE(capture->text.recording.get());
}

TEST_F(QuickCaptureTest, AVoiceNoteThatEndsOnItsOwnSaysWhyWhereItsRowWas) {
    const std::string full =
        "this computer's disk is full, so the recording stopped after 0:09. the note keeps what you said up to there.";
    // Said while the panel is away, it is not shown on the next open.
    model.recordingEnded().set("an earlier note's end");
    open();
    EXPECT_EQ(capture->text.ended.get(), std::nullopt);

    model.recordingNow.set(false);
    model.recordingEnded().set(full);
    // The clock has not moved since the reason was set: the row goes at once, without waiting for
    // a tick.
    EXPECT_FALSE(capture->text.recording.get());
    EXPECT_EQ(capture->text.ended.get(), full);
    executor.advance(5s);
    EXPECT_EQ(capture->text.ended.get(), full) << "it stays while the panel shows";
    capture->text.value.set("typed on");
    EXPECT_EQ(model.calls, std::vector<std::string>{"start"}) << "nothing left to stop";

    // The next open starts afresh.
    capture->keepAndClose();
    executor.advance(1s);
    model.recordingEnded().set(std::nullopt);
    open();
    EXPECT_EQ(capture->text.ended.get(), std::nullopt);
    EXPECT_TRUE(capture->text.recording.get());
}

TEST_F(QuickCaptureTest, TypingDropsAShortRecordingAndKeepsALongOne) {
    // The limit itself counts as long: 2999 ms is dropped and 3000 ms is stopped and kept.
    for (const auto& [ms, expected] : {std::pair<std::int64_t, const char*>{2999, "drop"}, {3000, "stop"}}) {
        model.calls.clear();
        open();
        model.ms = ms;
        capture->text.value.set("h");
        EXPECT_FALSE(capture->text.recording.get());
        EXPECT_EQ(model.calls, (std::vector<std::string>{"start", expected})) << ms;
        // Clearing and typing again neither starts nor stops anything.
        capture->text.value.set("hi");
        capture->text.value.set("");
        capture->text.value.set("x");
        EXPECT_EQ(model.calls.size(), 2u);
        capture->keepAndClose();
        // The fade is ended so that the second round opens a closed panel.
        panel->endFade();
    }
}

TEST_F(QuickCaptureTest, KeepingStopsTheVoiceNoteThenKeepsTheTextWithTwoTaps) {
    open();
    taps.clear();
    model.calls.clear();
    model.ms = 500;
    capture->text.value.set("note\n");
    capture->keepAndClose();
    EXPECT_TRUE(capture->leaving());
    EXPECT_EQ(capture->text.value.get(), "");
    EXPECT_FALSE(capture->ticking());
    // The drop comes from typing at 500 ms, before the keep. Closing still sends a stop, though
    // nothing records by then, and sends it ahead of the text, which keeps its line break.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"drop", "stop", "keep:note\n"}));
    ASSERT_EQ(taps.size(), 1u);
    executor.advance(350ms);
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_EQ(taps[1] - taps[0], 350ms);
    panel->endFade();
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(capture->leaving());

    // A second keep while closed does nothing.
    capture->keepAndClose();
    EXPECT_EQ(keptNotes().size(), 1u);
}

TEST_F(QuickCaptureTest, KeepingBeforeTheEndKeepsWhatThePanelHoldsAtOnce) {
    // Typed text in the showing panel: kept, with the voice note stopped,
    // before the call returns (the process ends next, with no task run).
    open();
    model.calls.clear();
    capture->text.value.set("keep me");
    capture->keepBeforeEnd();
    EXPECT_EQ(keptNotes(), std::vector<std::string>{"keep me"});
    EXPECT_FALSE(model.recordingNow.get());

    // A voice note with no text: stopped as the panel's own keep stops it.
    panel->endFade();
    open();
    ASSERT_TRUE(model.recordingNow.get());
    model.calls.clear();
    capture->keepBeforeEnd();
    EXPECT_EQ(model.calls, (std::vector<std::string>{"stop", "keep:"})) << "stopped; no text to keep";

    // Fading out (kept already) or never opened: a voice note still running
    // is stopped, and nothing is kept twice.
    model.recordingNow.set(true);
    model.calls.clear();
    capture->keepBeforeEnd();
    EXPECT_EQ(model.calls, std::vector<std::string>{"stop"});
}

TEST_F(QuickCaptureTest, KeepingWithoutTheWindowTellsOnlyTheModel) {
    open();
    capture->text.value.set("typed as the display went");
    // Typing has already dropped the voice note. The log is cleared after that, so the calls below
    // come from keepWithoutWindow() alone.
    model.calls.clear();
    capture->keepWithoutWindow();
    EXPECT_EQ(model.calls, (std::vector<std::string>{"stop", "keep:typed as the display went"}));
    EXPECT_TRUE(panel->visible) << "the window is left alone";
}

TEST_F(QuickCaptureTest, KeepingNothingPlaysNoHaptic) {
    // Denied, so that no voice note runs; a running one would count as something to keep.
    microphone = State::denied;
    for (const char* typed : {"", "  \n\t "}) {
        open();
        taps.clear();
        capture->text.value.set(typed);
        capture->keepAndClose();
        // Long enough for the second tap, due 350 ms after a keep, to have come if there were one.
        executor.advance(1s);
        EXPECT_TRUE(taps.empty()) << "[" << typed << "]";
        panel->endFade();
    }
    // A running voice note is something kept, even with no text.
    microphone = State::granted;
    open();
    taps.clear();
    capture->keepAndClose();
    executor.advance(1s);
    EXPECT_EQ(taps.size(), 2u);
}

TEST_F(QuickCaptureTest, TheHotKeyDuringTheFadeTakesThePanelBack) {
    open();
    capture->text.value.set("first");
    capture->toggle();  // keeps
    EXPECT_TRUE(capture->leaving());
    capture->toggle();  // leaving: opens again
    EXPECT_FALSE(capture->leaving());
    // The callback parked by the first toggle now reports the fade as called off, so the twin
    // returns before it hides the panel or runs the completion.
    panel->endFade();
    EXPECT_TRUE(panel->visible) << "not ordered out when the fade's end arrives";
    EXPECT_EQ(capture->text.value.get(), "");
    EXPECT_TRUE(capture->ticking());
    EXPECT_EQ(keptNotes(), std::vector<std::string>{"first"});
}

TEST_F(QuickCaptureTest, OpeningAgainKeepsTheDraftEmptiesRecentresAndKeepsOneTicker) {
    open();
    capture->text.value.set("draft");
    // Moved by hand, so that the x of 540 below proves the second open placed the panel again.
    panel->current.x = 10;
    open();
    EXPECT_EQ(panelsMade, 1);
    EXPECT_EQ(capture->text.value.get(), "");
    EXPECT_EQ(keptNotes(), std::vector<std::string>{"draft"}) << "what was typed is kept, not thrown away";
    EXPECT_EQ(panel->current.x, 540);
    EXPECT_EQ(capture->text.focus.get(), 2);
    EXPECT_EQ(executor.pendingTimers(), 1u) << "one ticker";

    // White space is no draft.
    capture->text.value.set(" \n");
    open();
    EXPECT_EQ(keptNotes(), std::vector<std::string>{"draft"});

    // No screen: the centred frame stays.
    panel->hasScreen = false;
    open();
    // Only the plain centring applies here: 30 + 690 / 2 = 375, and not the 230 of the place a
    // third of the way down.
    EXPECT_EQ(panel->current.y, 30 + (870 - 180) / 2.0);
}

TEST_F(QuickCaptureTest, WithoutTheMicrophoneTheCardWaitsAndGrantingStartsRecording) {
    microphone = State::denied;
    open();
    EXPECT_FALSE(capture->text.recording.get());
    EXPECT_TRUE(model.calls.empty()) << "no voice note is asked for";
    ASSERT_TRUE(capture->text.microphone.get());
    EXPECT_EQ(capture->text.microphone.get()->title, "the microphone is off for tavo helper");
    EXPECT_EQ(panel->current.height, 260);
    // Noted while the card makes the panel 80 taller, to check later that shrinking moves the
    // bottom edge and not the top.
    const double top = panel->current.y;
    ASSERT_NE(capture->microphoneWatch(), nullptr);

    // When access was denied the tap opens the settings; when it was not yet asked for, the tap
    // asks instead.
    capture->microphoneTapped();
    EXPECT_EQ(settingsOpened, 1);

    microphone = State::granted;
    // One second is the watch's interval, so exactly this step brings the reading that finds the
    // grant.
    executor.advance(1s);
    EXPECT_EQ(capture->text.microphone.get(), std::nullopt);
    EXPECT_TRUE(capture->text.recording.get());
    EXPECT_EQ(model.calls, std::vector<std::string>{"start"});
    EXPECT_EQ(panel->current.height, 180);
    EXPECT_EQ(panel->current.y, top) << "the top edge stays";
    EXPECT_EQ(panel->changes.back(), FrameChange::animated);
    EXPECT_EQ(capture->microphoneWatch(), nullptr);
}

// The controller's open() is called directly in this test, because the fixture's open() also runs
// the queued reading and would hide the state before it lands.
TEST_F(QuickCaptureTest, TheMicrophoneIsReadOffTheCallAndEachNewReadingIsFollowed) {
    // Before the first reading lands, the panel shows neither row nor card.
    capture->open();
    EXPECT_FALSE(capture->text.recording.get());
    EXPECT_EQ(capture->text.microphone.get(), std::nullopt);
    EXPECT_TRUE(model.calls.empty());
    executor.runReady();
    EXPECT_EQ(reads, 1) << "one reading, made when the controller was, serves the first open";
    EXPECT_TRUE(capture->text.recording.get());
    capture->keepAndClose();
    panel->endFade();

    // Read as usable before, gone since: the open goes by the last reading,
    // and the new one turns the row that would only vanish into the card.
    microphone = State::denied;
    model.starts = false;
    capture->open();
    EXPECT_TRUE(capture->text.recording.get());
    executor.runReady();
    EXPECT_GE(reads, 2) << "every open reads again";
    EXPECT_FALSE(capture->text.recording.get());
    ASSERT_TRUE(capture->text.microphone.get());
    EXPECT_EQ(capture->text.microphone.get()->title, "the microphone is off for tavo helper");

    // While the card waits, the watch starts a reading every second.
    const int before = reads;
    executor.advance(1s);
    EXPECT_EQ(reads, before + 1);
}

TEST_F(QuickCaptureTest, AGrantWhileTypingOnlyRemovesTheCard) {
    microphone = State::denied;
    open();
    capture->text.value.set("typing");
    microphone = State::granted;
    // The clock stands still, so it is the activation and not the watch's one-second timer that
    // brings the new reading. With text in the panel, the grant starts no recording.
    activate();
    EXPECT_EQ(capture->text.microphone.get(), std::nullopt);
    EXPECT_FALSE(capture->text.recording.get());
    EXPECT_TRUE(model.calls.empty());
    EXPECT_EQ(capture->text.value.get(), "typing");
}

TEST_F(QuickCaptureTest, TheAskCardAsksAndTheAnswerDecides) {
    microphone = State::notAsked;
    open();
    ASSERT_TRUE(capture->text.microphone.get());
    EXPECT_EQ(capture->text.microphone.get()->actionLabel, "record with the microphone");
    askAnswer = State::denied;
    capture->microphoneTapped();
    // The answer comes from a task, so the card changes only after this. It follows the answer
    // given, although `microphone` still says not asked.
    executor.runReady();
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(capture->text.microphone.get()->title, "the microphone is off for tavo helper");
    EXPECT_NE(capture->microphoneWatch(), nullptr) << "the watch goes on";

    // After the panel closes, a late report changes nothing.
    capture->keepAndClose();
    EXPECT_EQ(capture->microphoneWatch(), nullptr);
    capture->microphoneAnswered(State::granted);
    // Both entries come from keepAndClose(); a late grant that was acted on would add a "start".
    EXPECT_TRUE(model.calls == std::vector<std::string>({"stop", "keep:"}));
}

TEST_F(QuickCaptureTest, NothingFiresAfterTheControllerGoes) {
    microphone = State::notAsked;
    open();
    // The request is left queued on purpose, with no runReady() after it, so that it is still open
    // when the controller goes.
    capture->microphoneTapped();
    capture->text.value.set("x");
    capture->keepAndClose();
    EXPECT_EQ(taps.size(), 1u);
    // The second tap is due 350 ms after the keep. Moving the clock 5 s and activating afterwards
    // gives a leftover timer, task or listener its chance to run.
    capture.reset();
    executor.advance(5s);
    activate();
    EXPECT_EQ(taps.size(), 1u) << "the second tap needs the controller";
}

}  // namespace
}  // namespace tavo_helper
