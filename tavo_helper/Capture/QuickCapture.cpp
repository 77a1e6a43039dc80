#include "tavo_helper/Capture/QuickCapture.h"

#include "Platform/Log/Log.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace tavo_helper {

namespace {

bool holdsSomething(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
}

}  // namespace

QuickCapture::QuickCapture(Platform::Executor& main, CaptureModel& model, Surroundings surroundings,
                           WindowMaker makeWindow)
    : main_(main), model_(model), surroundings_(std::move(surroundings)), makeWindow_(std::move(makeWindow)) {
    // Whoever edits the text (the view), the first character typed or pasted
    // into an empty editor stops the voice note.
    typing_ = text.value.subscribe([this](const std::string& value) { typed(value); });
    ending_ = model_.recordingEnded().subscribe([this](const std::optional<std::string>& line) {
        if (!line || !panel_ || !panel_->isVisible() || leaving_) return;
        text.recording.set(false);
        text.ended.set(line);
    });
    // The first open then knows the microphone's state at once.
    readMicrophone();
}

QuickCapture::~QuickCapture() {
    stopTicker();
    stopMicrophoneWatch();
}

void QuickCapture::typed(const std::string& value) {
    const bool wasEmpty = lastValue_.empty();
    lastValue_ = value;
    if (wasEmpty && !value.empty()) stopRecordingForTyping();
}

void QuickCapture::toggle() {
    if (panel_ && panel_->isVisible() && !leaving_)
        keepAndClose();
    else
        open();
}

void QuickCapture::open() {
    if (!panel_) panel_ = makeWindow_(*this);
    // A draft still in the showing panel is kept as a typed note, not thrown
    // away by the fresh start (white space keeps nothing).
    if (panel_->isVisible() && !leaving_ && holdsSomething(text.value.get())) model_.keepTyped(text.value.get());
    text.value.set("");

    panel_->centre();
    if (auto screen = panel_->screenFrame()) {
        // The panel's middle a third of the way down the usable screen.
        auto frame = panel_->frame();
        frame.y = screen->y + screen->height / 3 - frame.height / 2;
        panel_->setFrame(frame, FrameChange::immediate);
    }

    // Also takes the panel back from a fade-out still running.
    leaving_ = false;
    panel_->appear();

    text.focus.set(text.focus.get() + 1);
    text.recordingMs.set(0);
    text.ended.set(std::nullopt);

    // Decided from the last reading; a new one follows it when it differs.
    awaitingMicrophone_ = !microphone_.has_value();
    if (microphone_) {
        decideMicrophone(*microphone_);
    } else {
        text.recording.set(false);
        setMicrophoneCard(std::nullopt);
    }
    readMicrophone();

    stopTicker();
    armTicker(main_.now());
}

void QuickCapture::decideMicrophone(PermissionState state) {
    if (state == PermissionState::granted)
        startRecording();
    else
        showMicrophoneCard(state);
}

void QuickCapture::readMicrophone() {
    if (readingMicrophone_ || !surroundings_.microphoneState) return;
    readingMicrophone_ = true;
    std::weak_ptr<QuickCapture*> weak = self_;
    scope_.launch([weak, read = surroundings_.microphoneState]() -> Platform::Task<void> {
        const auto state = co_await read();
        if (auto self = weak.lock()) (*self)->microphoneRead(state);
    });
}

void QuickCapture::microphoneRead(std::optional<PermissionState> state) {
    readingMicrophone_ = false;
    // A reading that tells nothing changes nothing, but an open that waits
    // for it goes on as without a microphone.
    if (!state && !awaitingMicrophone_) return;
    const auto fresh = state.value_or(PermissionState::denied);
    const auto previous = std::exchange(microphone_, fresh);
    const bool changed = previous != fresh;
    if (changed && previous)
        Platform::log(Platform::LogLevel::info, "permission: microphone now " + std::string(rawValue(fresh)));
    if (!panel_ || !panel_->isVisible() || leaving_) return;
    if (std::exchange(awaitingMicrophone_, false)) {
        if (fresh == PermissionState::granted && !text.value.get().empty()) return;  // typing: leave them to it
        decideMicrophone(fresh);
        return;
    }
    if (!changed) return;
    if (text.microphone.get()) {
        microphoneAnswered(fresh);
    } else if (text.recording.get() && fresh != PermissionState::granted && !model_.recording().get()) {
        // Read as usable at the open, gone since: say so instead of a row
        // that only vanishes.
        showMicrophoneCard(fresh);
    }
}

void QuickCapture::useSettings(SettingsPlace place, std::function<void()> open) {
    surroundings_.settingsPlace = place;
    surroundings_.openSettings = std::move(open);
}

void QuickCapture::armTicker(Platform::Executor::Clock::time_point opened) {
    std::weak_ptr<QuickCapture*> weak = self_;
    ticker_ = main_.runAfter(tickInterval, [weak, opened] {
        auto self = weak.lock();
        if (!self) return;
        auto& capture = **self;
        capture.ticker_.reset();
        capture.tick(opened);
        // Re-armed after each firing unless the tick ended the ticker's run.
        if (!capture.ticker_ && !capture.leaving_) capture.armTicker(opened);
    });
}

void QuickCapture::keepAndClose() {
    if (!panel_ || !panel_->isVisible() || leaving_) return;
    stopMicrophoneWatch();
    stopTicker();

    const std::string taken = text.value.get();
    text.value.set("");
    text.recording.set(false);

    leaving_ = true;
    std::weak_ptr<QuickCapture*> weak = self_;
    panel_->dismiss(
        [weak] {
            auto self = weak.lock();
            // Gone: nothing to hide for; taken back by a newer open: stays.
            return !self || !(*self)->leaving_;
        },
        [weak] {
            if (auto self = weak.lock()) (*self)->leaving_ = false;
        });

    const bool wasRecording = model_.recording().get();
    model_.stopRecording();
    model_.keepTyped(taken);

    if (wasRecording || holdsSomething(taken)) {
        if (surroundings_.haptic) surroundings_.haptic();
        main_.runAfter(secondTap, [weak, haptic = surroundings_.haptic] {
            if (weak.lock() && haptic) haptic();
        });
    }
}

void QuickCapture::keepBeforeEnd() {
    if (panel_ && panel_->isVisible() && !leaving_) {
        keepAndClose();
        return;
    }
    model_.stopRecording();
}

void QuickCapture::keepWithoutWindow() {
    model_.stopRecording();
    model_.keepTyped(text.value.get());
}

void QuickCapture::startRecording() {
    setMicrophoneCard(std::nullopt);
    // The row shows at once; the grace period takes it away when the model
    // never starts.
    text.recording.set(true);
    model_.startRecording();
    if (surroundings_.haptic) surroundings_.haptic();
}

void QuickCapture::showMicrophoneCard(PermissionState state) {
    text.recording.set(false);
    setMicrophoneCard(PermissionCard::make(Permission::microphone, state, surroundings_.settingsPlace));

    stopMicrophoneWatch();
    std::weak_ptr<QuickCapture*> weak = self_;
    // The watch keeps its pace (every second, and when the app becomes
    // active) but only starts a reading off the main thread; the reading's
    // answer reports the change itself, so the watch is told nothing.
    microphoneWatch_ = std::make_unique<PermissionWatch>(
        main_, Permission::microphone,
        [weak](Permission) {
            if (auto self = weak.lock()) (*self)->readMicrophone();
            return std::optional<PermissionState>();
        },
        [](PermissionState) {}, surroundings_.activations);
    microphoneWatch_->start();
}

void QuickCapture::setMicrophoneCard(std::optional<PermissionCard> card) {
    if (card == text.microphone.get()) return;
    const bool withCard = card.has_value();
    text.microphone.set(std::move(card));
    if (!panel_) return;
    // The top edge stays where it is: the panel grows or shrinks downwards.
    // With a card it grows by what the card takes, so the editor keeps its
    // room whatever the desktop's font; a window that cannot tell takes the
    // fixed height.
    auto frame = panel_->frame();
    const auto room = withCard ? panel_->cardRoom() : std::nullopt;
    frame.height = !withCard ? height : room ? height + *room : heightWithCard;
    panel_->setFrame(frame, panel_->isVisible() ? FrameChange::animated : FrameChange::immediate);
}

void QuickCapture::microphoneAnswered(PermissionState state) {
    if (!panel_ || !panel_->isVisible() || leaving_) return;
    switch (state) {
        case PermissionState::granted:
            stopMicrophoneWatch();
            if (!text.value.get().empty())
                setMicrophoneCard(std::nullopt);  // the person is typing: leave them to it
            else
                startRecording();
            return;
        case PermissionState::denied:
        case PermissionState::notAsked:
            setMicrophoneCard(PermissionCard::make(Permission::microphone, state, surroundings_.settingsPlace));
            return;
    }
}

void QuickCapture::microphoneTapped() {
    const auto& card = text.microphone.get();
    if (!card) return;
    switch (card->action) {
        case PermissionCard::Action::openSettings:
            if (surroundings_.openSettings) surroundings_.openSettings();
            return;
        case PermissionCard::Action::ask: {
            if (!surroundings_.askMicrophone) return;
            std::weak_ptr<QuickCapture*> weak = self_;
            scope_.launch([weak, ask = surroundings_.askMicrophone]() -> Platform::Task<void> {
                const auto answer = co_await ask();
                if (auto self = weak.lock()) (*self)->microphoneAnswered(answer);
            });
            return;
        }
        case PermissionCard::Action::none:
            return;
    }
}

void QuickCapture::tick(Platform::Executor::Clock::time_point opened) {
    text.recordingMs.set(model_.recordedMs());
    if (text.recording.get() && !model_.recording().get() && main_.now() - opened > grace) text.recording.set(false);
}

void QuickCapture::stopRecordingForTyping() {
    if (!text.recording.get()) return;
    text.recording.set(false);
    if (model_.recordedMs() > keptAfterMs)
        model_.stopRecording();
    else
        model_.dropRecording();
}

void QuickCapture::stopTicker() {
    if (ticker_) main_.cancelTimer(*ticker_);
    ticker_.reset();
}

void QuickCapture::stopMicrophoneWatch() {
    if (microphoneWatch_) microphoneWatch_->stop();
    microphoneWatch_.reset();
}

}  // namespace tavo_helper
