/*
 * Puts the capture panel through its states with a manual executor and a model that merely flips a
 * flag and stores text, then checks what is shown, the panel's size and what was kept. A test sets
 * the microphone state and the recorded time first, opens the panel through openAndSettle, and
 * looks at widgets after that. Kept text lands in the model's list in the order of the closings,
 * so earlier closings in the same test count. Appearance and hot key are observables that tests
 * change while the panel is open.
 */
#include "Platform/Async/ManualExecutor.h"
#include "tavo_helper/Capture/QuickCapture.h"
#include "tavo_helper/Views/Capture/CapturePanel.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Permissions/PermissionCardView.h"
#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include "tests/Support/Qt/LayoutFaults.h"

#include <QApplication>
#include <QLayout>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using namespace std::chrono_literals;
using State = PermissionState;

// Records nothing: starting sets the flag, while stopping and dropping both clear it, so a test
// can't tell those two apart by the flag. The line about a recording that ended comes from the
// base class, and the disk test sets it directly.
struct ModelTwin : CaptureModel {
    void startRecording() override { recordingNow.set(true); }
    void stopRecording() override { recordingNow.set(false); }
    void keepTyped(const std::string& text) override { kept.push_back(text); }
    Platform::Observable<bool>& recording() override { return recordingNow; }
    std::int64_t recordedMs() const override { return ms; }
    void dropRecording() override { recordingNow.set(false); }
    Platform::Observable<bool> recordingNow{false};
    // Set by the test and never advanced here; 65000 makes the panel read 1:05.
    std::int64_t ms = 0;
    // One entry for every keepTyped call, empty text included.
    std::vector<std::string> kept;
};

class CapturePanelTest : public ::testing::Test {
protected:
    CapturePanelTest() {
        QuickCapture::Surroundings s;
        // Reads the fixture's member when the task runs, so a value changed between two openings
        // counts from the next opening on.
        s.microphoneState = [this]() -> Platform::Task<std::optional<State>> { co_return microphone; };
        s.settingsPlace = SettingsPlace::soundSettings;
        capture = std::make_unique<QuickCapture>(executor, model, std::move(s), CapturePanel::maker(theme, hotKey));
    }
    // The unchecked cast holds because the constructor hands over CapturePanel's own maker.
    CapturePanel& panel() { return *static_cast<CapturePanel*>(capture->panel()); }
    // Opening leaves the microphone's answer queued until runReady, so looking at the card or the
    // recording row before that would show a half-opened panel.
    void openAndSettle() {
        capture->open();
        executor.runReady();  // the microphone's reading lands
        // Being visible is not enough: the opacity must have reached 1 too, so later checks and
        // grabs see the panel fully shown.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return panel().windowOpacity() == 1.0 && panel().isVisible(); }));
    }
    void grab(const std::string& name) {
        // Applies any pending layout first, so the picture doesn't show geometry from before the
        // last change.
        panel().layout()->activate();
        TestSupport::saveScreenshot(TestSupport::grabWidget(panel()), name);
    }

    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::reduced};
    Theme theme{appearance, motion};
    Platform::Observable<std::string> hotKey{"Ctrl+Alt+Super+N"};
    Platform::ManualExecutor executor;
    ModelTwin model;
    std::optional<State> microphone = State::granted;
    // Declared last and so destroyed first, while the executor, model, theme and hot key it was
    // built with still exist.
    std::unique_ptr<QuickCapture> capture;
};

// Opens twice on the same panel: first without a microphone and with nothing typed, then with a
// running recording that typing ends.
TEST_F(CapturePanelTest, EmptyRecordingAndTyping) {
    microphone = State::denied;
    openAndSettle();
    // Takes away the card that the denied reading brought up, which leaves neither card nor
    // recording row, so the bare size can be measured.
    capture->setMicrophoneCard(std::nullopt);
    EXPECT_EQ(panel().size(), QSize(520, 180));
    EXPECT_FALSE(panel().view()->recordingRow()->isVisible());
    grab("capture-panel-empty");

    // Nothing was typed, yet this still passes an empty text to the model; it is the first of the
    // two entries expected at the end.
    capture->keepAndClose();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel().isVisible(); }));
    microphone = State::granted;
    model.ms = 65000;
    openAndSettle();
    // Moves the manual clock on so the elapsed label takes up the model's time: 65000 ms is 65 s,
    // shown as 1:05.
    executor.advance(250ms);
    EXPECT_TRUE(panel().view()->recordingRow()->isVisible());
    EXPECT_EQ(panel().view()->elapsed()->text(), "1:05");
    EXPECT_EQ(panel().focusWidget(), panel().view()->editor()) << "the editor has the focus";
    for (auto look : {Platform::Appearance::light, Platform::Appearance::dark}) {
        appearance.set(look);
        grab(look == Platform::Appearance::dark ? "capture-panel-recording-dark" : "capture-panel-recording-light");
    }
    appearance.set(Platform::Appearance::light);

    // Typing goes into the text; return alone is a new line.
    QTest::keyClicks(panel().view()->editor(), "call the plumber");
    QTest::keyClick(panel().view()->editor(), Qt::Key_Return);
    QTest::keyClicks(panel().view()->editor(), "tomorrow");
    EXPECT_EQ(capture->text.value.get(), "call the plumber\ntomorrow");
    // The row follows the model's recording flag, which typing has turned off.
    EXPECT_FALSE(panel().view()->recordingRow()->isVisible()) << "typing stopped the recording";
    grab("capture-panel-typing");

    // Ctrl+Return keeps and closes.
    QTest::keyClick(panel().view()->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(model.kept, std::vector<std::string>({"", "call the plumber\ntomorrow"}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel().isVisible(); }));
    // The text must not carry over into the next opening.
    EXPECT_EQ(panel().view()->editor()->toPlainText(), "");
}

// Plays the model's side by hand: the recording stops first, then the reason is set. The panel has
// to swap its row for that line without changing size.
TEST_F(CapturePanelTest, AVoiceNoteCutShortByAFullDiskSaysSoInThePanel) {
    model.ms = 9000;
    openAndSettle();
    executor.advance(250ms);
    EXPECT_FALSE(panel().view()->endedLine()->isVisible());
    const std::string line =
        "this computer's disk is full, so the recording stopped after 0:09. the note keeps what you said up to there.";
    model.recordingNow.set(false);
    model.recordingEnded().set(line);
    EXPECT_FALSE(panel().view()->recordingRow()->isVisible());
    EXPECT_TRUE(panel().view()->endedLine()->isVisible());
    // The panel shows the model's words unchanged; the 0:09 is part of the text here and is not
    // worked out by the panel from the 9000 ms.
    EXPECT_EQ(panel().view()->endedLine()->text().toStdString(), line);
    EXPECT_EQ(panel().size(), QSize(520, 180));
    // The line has just taken its place, so the heights compared next are stale until the layout
    // runs.
    panel().layout()->activate();
    EXPECT_GE(panel().view()->editor()->height(), panel().view()->endedLine()->height() / 2)
        << "the editor keeps room to type in";
    for (auto look : {Platform::Appearance::light, Platform::Appearance::dark}) {
        appearance.set(look);
        grab(look == Platform::Appearance::dark ? "capture-panel-disk-full-dark" : "capture-panel-disk-full-light");
    }
    appearance.set(Platform::Appearance::light);
}

// Covers the card coming and going, then two more ways to close that must keep the text: Esc and
// the window's own close.
TEST_F(CapturePanelTest, TheMicrophoneCardGrowsThePanelDownwardsByItsOwnHeightAndEscKeeps) {
    microphone = State::denied;
    openAndSettle();
    ASSERT_NE(panel().view()->card(), nullptr);
    panel().layout()->activate();
    const int editorWithCard = panel().view()->editor()->height();
    // The card replaces the row, so the row's height comes off before the card's goes on. With a
    // row of 30 and a card of 130 the panel would be 180 + 130 - 30 = 280 high.
    EXPECT_EQ(panel().height(),
              180 + panel().view()->card()->height() - panel().view()->recordingRow()->sizeHint().height())
        << "sized to the card, in the recording row's place";
    EXPECT_EQ(TestSupport::layoutFaults(panel()), std::vector<std::string>{});
    grab("capture-panel-microphone-card");
    // Remembered while the card is up, to show that shrinking moves the bottom edge and leaves the
    // top where it was.
    const int top = panel().y();

    // Granted: the card goes, the row comes, and the editor keeps its room.
    capture->microphoneAnswered(State::granted);
    EXPECT_EQ(panel().height(), 180);
    EXPECT_EQ(panel().y(), top);
    panel().layout()->activate();
    EXPECT_EQ(panel().view()->editor()->height(), editorWithCard) << "no band grows under the editor";
    capture->keepAndClose();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel().isVisible(); }));
    // The closing above added an empty entry; without clearing it the exact comparison after Esc
    // would fail.
    model.kept.clear();
    // The fixture still reports the microphone as denied, since the answer above went to the
    // capture alone, so typing is tried here from a denied opening.
    openAndSettle();

    QTest::keyClicks(panel().view()->editor(), "kept by Esc");
    QTest::keyClick(panel().view()->editor(), Qt::Key_Escape);
    EXPECT_EQ(model.kept, std::vector<std::string>{"kept by Esc"});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel().isVisible(); }));

    // The close button keeps as well.
    openAndSettle();
    QTest::keyClicks(panel().view()->editor(), "closed");
    panel().close();
    // Looks at the last entry, as the one from Esc is still in the list.
    EXPECT_EQ(model.kept.back(), "closed");
}

TEST_F(CapturePanelTest, AFloatingUtilityPanelThatDrawsItsOwnFrame) {
    openAndSettle();
    const auto flags = panel().windowFlags();
    // Qt's window types share bits, so the type is masked out and compared whole; testing the tool
    // bits with a plain & would also pass for a dialog.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool) << "a utility window, out of the task bar";
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint) << "no title drawn, no minimise, no maximise";
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(panel().windowTitle(), "quick capture") << "named for the window list, though not drawn";
    EXPECT_EQ(panel().view()->layout()->contentsMargins(), QMargins(16, 32, 16, 12)) << "the 32-point top inset";
    EXPECT_EQ(panel().view()->hint()->text(), "Ctrl+Alt+Super+N or Ctrl+Return keeps it");
    EXPECT_EQ(TestSupport::layoutFaults(panel()), std::vector<std::string>{});

    // Its background moves it.
    const QPoint before = panel().pos();
    // Halfway across and 20 down lies inside the 32-point top inset, above the content, so the
    // press lands on background.
    const QPoint grip(panel().width() / 2, 20);
    QTest::mousePress(&panel(), Qt::LeftButton, {}, grip);
    QTest::mouseMove(&panel(), grip + QPoint(30, 40));
    QTest::mouseRelease(&panel(), Qt::LeftButton, {}, grip + QPoint(30, 40));
    // The window moves by exactly the distance dragged.
    EXPECT_EQ(panel().pos(), before + QPoint(30, 40));

    // Its own close button keeps and closes.
    QTest::keyClicks(panel().view()->editor(), "kept by the close button");
    auto* close = panel().view()->closeButton();
    ASSERT_TRUE(close->isVisible());
    EXPECT_LT(close->geometry().bottom(), 32) << "in the top inset";
    close->click();
    // Dragging must not have kept anything, so this is the sole entry.
    EXPECT_EQ(model.kept, std::vector<std::string>{"kept by the close button"});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel().isVisible(); }));
}

TEST_F(CapturePanelTest, TheHintNamesTheKeyAsItIsNow) {
    openAndSettle();
    // The desktop bound the key the person chose after the panel was made,
    // then took it away.
    const std::pair<std::string, QString> keys[] = {
        {"Meta+Shift+Q", "Meta+Shift+Q or Ctrl+Return keeps it"},
        {"", "Ctrl+Return keeps it"},
    };
    // The panel stays open throughout, so the hint has to follow the observable. With an empty key
    // the whole first half goes, including the "or".
    for (const auto& [key, hint] : keys) {
        hotKey.set(key);
        EXPECT_EQ(panel().view()->hint()->text(), hint) << key;
    }
    // The loop ended with no key bound, so one is set again for the picture.
    hotKey.set("Meta+Shift+Q");
    grab("capture-panel-key-chosen");
}

}  // namespace
}  // namespace tavo_helper
