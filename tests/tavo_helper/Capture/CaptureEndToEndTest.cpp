/*
 * Runs the quick-capture controller over the real central model and checks what comes out of it:
 * the create requests at the core, and the rows and audio files voice notes leave. A test starts
 * the model first, then opens the panel, types or records, and closes it; settling lets the
 * model's tasks and syncing finish before requests are counted. Voice tests wait for recorded
 * milliseconds, not for a time on the clock, because the audio comes in on the recorder's own
 * threads.
 */
#include "CaptureModelFixture.h"

#include "ZorurAza/Recorder/FixtureSource.h"
#include "tests/Support/SpokenAudio.h"

namespace tavo_helper {
namespace {

using namespace TestSupport;

using CaptureEndToEnd = CaptureModelFixture;

TEST_F(CaptureEndToEnd, ATypedNoteReachesTheCore) {
    // With the microphone denied no voice note starts, so the one request counted below can only
    // come from typed text.
    start(PermissionState::denied);
    capture->open();
    capture->text.value.set("  ");
    capture->keepAndClose();
    panel->endFade();
    capture->open();
    EXPECT_EQ(capture->text.value.get(), "") << "every open empties the text";
    capture->text.value.set("buy stamps\nand envelopes");
    capture->keepAndClose();
    settle();
    const auto created = coreRequests("create");
    ASSERT_EQ(created.size(), 1u) << "white space keeps nothing";
    EXPECT_EQ(created[0]["body"], "buy stamps\nand envelopes");
    EXPECT_FALSE(model->recording.get());
}

class VoiceEndToEnd : public CaptureModelFixture {
protected:
    // The model's voice notes come from spoken audio, four times as fast as it was spoken.
    void startWithVoice() {
        const auto audio = speech(folder, "spoken", 1.0);
        // Each call makes a new source over the same audio, so a test's second voice note does not
        // share the first one's source.
        microphone = [audio] { return std::make_shared<ZorurAza::FixtureSource>(audio, 4.0, true); };
        start(PermissionState::granted);
    }
    // Opens the panel and waits for the voice note to have `ms` recorded.
    std::string openAndRecord(std::int64_t ms) {
        capture->open();
        EXPECT_TRUE(capture->text.recording.get()) << "the row shows at once";
        EXPECT_TRUE(executor.runUntil([&] { return model->recording.get(); })) << "the voice note never started";
        EXPECT_TRUE(waitForAudio(ms));
        return model->recorder->activeID().value_or("");
    }
    // The recorder's threads post nothing while audio comes in: the wait
    // looks again every 10 ms, for at most 20 s.
    bool waitForAudio(std::int64_t ms) {
        const auto reached = [&] { return modelCapture->recordedMs() >= ms; };
        for (int turn = 0; turn < 2000 && !reached(); ++turn)
            executor.runUntil(reached, std::chrono::milliseconds(10));
        return reached();
    }
    // The panel twin does not end a fade by itself. Without endFade() the next open would take
    // back a fading panel instead of starting from a closed one.
    void closePanel() {
        capture->keepAndClose();
        panel->endFade();
    }
};

TEST_F(VoiceEndToEnd, TypingDropsAShortVoiceNoteAndKeepsOneFromThreeSeconds) {
    startWithVoice();
    const auto shortNote = openAndRecord(1);
    ASSERT_FALSE(shortNote.empty());
    // At four times the speed, 3000 ms of audio come in within about 750 ms, so a slow machine
    // could pass the limit before the typing below.
    ASSERT_LE(modelCapture->recordedMs(), QuickCapture::keptAfterMs) << "too slow a machine for the short case";
    capture->text.value.set("t");
    EXPECT_FALSE(capture->text.recording.get());
    EXPECT_FALSE(model->recording.get());
    EXPECT_EQ(model->recorder->activeID(), std::nullopt);
    EXPECT_EQ(model->captures->capture(shortNote), std::nullopt) << "row and audio go";
    EXPECT_EQ(capture->text.value.get(), "t") << "typing goes on";
    closePanel();

    // The id is taken while the note records, since activeID() is empty once typing has stopped
    // it.
    const auto longNote = openAndRecord(3000);
    capture->text.value.set("t");
    EXPECT_FALSE(model->recording.get());
    EXPECT_EQ(model->recorder->activeID(), std::nullopt);
    const auto kept = model->captures->capture(longNote);
    ASSERT_TRUE(kept) << "from 3000 ms on the voice note stays";
    EXPECT_TRUE(std::filesystem::exists(model->captures->audioURL(*kept)));
    closePanel();
    settle();
}

TEST_F(VoiceEndToEnd, KeepingStopsTheVoiceNoteAndHandsItOn) {
    startWithVoice();
    const auto id = openAndRecord(500);
    capture->keepAndClose();  // as Esc, Ctrl+Return or the close button
    EXPECT_FALSE(model->recording.get());
    EXPECT_EQ(model->recorder->activeID(), std::nullopt);
    EXPECT_TRUE(model->captures->capture(id)) << "stopped, not dropped";
    panel->endFade();
    settle();
}

}  // namespace
}  // namespace tavo_helper
