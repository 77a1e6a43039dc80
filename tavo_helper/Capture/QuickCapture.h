#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/Capture/CaptureModel.h"
#include "tavo_helper/Capture/CaptureText.h"
#include "tavo_helper/Capture/CaptureWindow.h"
#include "tavo_helper/Permissions/PermissionWatch.h"

#include <functional>
#include <memory>
#include <optional>

namespace tavo_helper {

// Where a note begins: the small floating panel that the hot key and the
// menu open. Opening starts a voice note when the microphone may be used,
// else shows the microphone's card and watches the permission; typing into
// an empty editor stops the voice note (kept from 3 s on, dropped before);
// keeping (Esc, Ctrl+Return, closing, the hot key again) stops any voice
// note, keeps the typed text and fades the panel out. Opening again while
// the panel shows keeps what was typed as a note before starting afresh. A
// voice note that ends on its own (its disk is full) says why in place of
// its recording row, until the next open.
//
// The microphone's state is read off the main thread (the sound server may
// be slow to answer): the panel decides from the last reading, read once
// when the controller is made and again at every open and every second
// while the card waits, and follows each new reading that differs.
//
// One per run, made by the app; main thread only. Its timers and tasks end
// with it.
class QuickCapture {
public:
    struct Surroundings {
        // Reads the microphone's state, off the main thread; none when it
        // cannot be told.
        std::function<Platform::Task<std::optional<PermissionState>>()> microphoneState;
        // The ask of the microphone card's button.
        std::function<Platform::Task<PermissionState>()> askMicrophone;
        ActivationSource activations;
        // Where the person turns the microphone on, and how to open it.
        SettingsPlace settingsPlace = SettingsPlace::none;
        std::function<void()> openSettings;
        // One haptic tap; Linux desktops have none, so the app gives nothing.
        std::function<void()> haptic;
    };
    // Makes the panel on the first open.
    using WindowMaker = std::function<std::unique_ptr<CaptureWindow>(QuickCapture&)>;

    static constexpr double width = 520;
    static constexpr double height = 180;
    // With a card, when the window cannot tell the card's own height.
    static constexpr double heightWithCard = 260;
    static constexpr Platform::Executor::Clock::duration tickInterval = std::chrono::milliseconds(250);
    static constexpr Platform::Executor::Clock::duration grace = std::chrono::milliseconds(1500);
    static constexpr Platform::Executor::Clock::duration secondTap = std::chrono::milliseconds(350);
    // A voice note longer than this is kept when typing stops it.
    static constexpr std::int64_t keptAfterMs = 2999;

    QuickCapture(Platform::Executor& main, CaptureModel& model, Surroundings surroundings, WindowMaker makeWindow);
    ~QuickCapture();
    QuickCapture(const QuickCapture&) = delete;
    QuickCapture& operator=(const QuickCapture&) = delete;

    // The hot key: opens unless the panel shows and is not leaving, then keeps.
    void toggle();
    void open();
    void keepAndClose();
    // The helper is ending: keeps what the panel holds as keepAndClose does
    // (the voice note stopped and whole, the typed text a note), durable when
    // it returns; with nothing showing, a voice note still running is stopped.
    void keepBeforeEnd();
    // The same through the model alone, touching no window (the display may
    // be gone): for an exit already under way.
    void keepWithoutWindow();
    void startRecording();
    void showMicrophoneCard(PermissionState state);
    void setMicrophoneCard(std::optional<PermissionCard> card);
    void microphoneAnswered(PermissionState state);
    void microphoneTapped();
    void stopRecordingForTyping();
    void tick(Platform::Executor::Clock::time_point opened);
    // Where the person turns the microphone on, once the app has found it
    // (off the main thread); the next card offers it.
    void useSettings(SettingsPlace place, std::function<void()> open);

    CaptureText text;

    CaptureWindow* panel() const { return panel_.get(); }
    bool leaving() const { return leaving_; }
    bool ticking() const { return ticker_.has_value(); }
    const PermissionWatch* microphoneWatch() const { return microphoneWatch_.get(); }
    // The last reading of the microphone's state; none before the first.
    std::optional<PermissionState> microphoneReading() const { return microphone_; }

private:
    void armTicker(Platform::Executor::Clock::time_point opened);
    void stopTicker();
    void stopMicrophoneWatch();
    void typed(const std::string& value);
    // Reads the microphone's state again unless a reading is under way.
    void readMicrophone();
    void microphoneRead(std::optional<PermissionState> state);
    // Starts the voice note or shows the card for the state read.
    void decideMicrophone(PermissionState state);

    Platform::Executor& main_;
    CaptureModel& model_;
    Surroundings surroundings_;
    WindowMaker makeWindow_;
    std::unique_ptr<CaptureWindow> panel_;
    std::optional<Platform::Executor::TimerId> ticker_;
    bool leaving_ = false;
    std::unique_ptr<PermissionWatch> microphoneWatch_;
    std::optional<PermissionState> microphone_;
    bool readingMicrophone_ = false;
    // The panel opened before any reading: the reading decides.
    bool awaitingMicrophone_ = false;
    std::string lastValue_;
    Platform::Subscription typing_;
    Platform::Subscription ending_;
    // Timers and the window's callbacks hold this weakly.
    std::shared_ptr<QuickCapture*> self_ = std::make_shared<QuickCapture*>(this);
    // Last, so it goes first: the asks end before what they use.
    Platform::TaskScope scope_{main_};
};

}  // namespace tavo_helper
