/*
 * Gives the capture tests a window that only stores what it is told, in plain fields a test can
 * read and set. dismiss() just parks its two callbacks and leaves the panel visible; endFade()
 * then asks the first whether the fade was called off and, if not, hides the panel and runs the
 * second.
 */
#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "tavo_helper/Capture/CaptureModel.h"
#include "tavo_helper/Capture/CaptureWindow.h"

#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

// The panel as the controller sees it: frames, shows and fades, on the
// test's executor. A fade ends when the test says so.
class PanelTwin : public tavo_helper::CaptureWindow {
public:
    bool isVisible() const override { return visible; }
    tavo_helper::PanelFrame frame() const override { return current; }
    void setFrame(tavo_helper::PanelFrame frame, tavo_helper::FrameChange change) override {
        current = frame;
        changes.push_back(change);
    }
    void centre() override {
        // With the default frames this gives x = (1600 - 520) / 2 = 540 and y = 30 + (870 - 180) /
        // 2 = 375.
        current.x = screen.x + (screen.width - current.width) / 2;
        current.y = screen.y + (screen.height - current.height) / 2;
    }
    std::optional<tavo_helper::PanelFrame> screenFrame() const override {
        if (!hasScreen) return std::nullopt;
        return screen;
    }
    void appear() override {
        visible = true;
        ++appearances;
    }
    void dismiss(std::function<bool()> cancelled, std::function<void()> completion) override {
        pendingCancelled = std::move(cancelled);
        pendingCompletion = std::move(completion);
    }
    // The fade's end, as the window helper reports it.
    void endFade() {
        // Both are taken out before either runs, so a dismiss() made from the completion is not
        // wiped.
        auto cancelled = std::exchange(pendingCancelled, nullptr);
        auto completion = std::exchange(pendingCompletion, nullptr);
        if (!cancelled || cancelled()) return;
        visible = false;
        completion();
    }

    tavo_helper::PanelFrame current{0, 0, 520, 180};
    tavo_helper::PanelFrame screen{0, 30, 1600, 870};
    bool hasScreen = true;
    bool visible = false;
    int appearances = 0;
    std::vector<tavo_helper::FrameChange> changes;
    std::function<bool()> pendingCancelled;
    std::function<void()> pendingCompletion;
};

}  // namespace TestSupport
