#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/App/Launch/LaunchSteps.h"

#include <optional>
#include <string>

namespace tavo_helper {

// The launch sequence and what the running helper answers for the rest of
// its run: the hot key, a second copy's request to show the window, and the
// desktop's request to open the app again. Main thread only.
class AppDelegate {
public:
    enum class Launch { goOn, endThisCopy };

    static constexpr const char* hotKeyFailureLine = "Ctrl+Alt+Super+N is taken by another app.";

    AppDelegate(Platform::Executor& main, LaunchSteps& steps);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Does the launch's immediate steps and queues the rest as main-thread
    // tasks, which start after this returns, in the order queued. Gives
    // endThisCopy when the running-copy check says this copy must end: then
    // nothing else was done or queued.
    Launch finishLaunching();
    // Queues the welcome window; always false (the desktop does nothing more).
    bool shouldHandleReopen();
    // The hot key's action: queues the quick-capture toggle.
    void hotKeyPressed();
    // There is no hot key: queues the problem line.
    void hotKeyFailed(std::string line);
    // The desktop bound a key: queues clearing the problem line when it is
    // still the hot key's own failure, never another problem.
    void hotKeyBound();
    // A second copy asked this one to show itself: queues the welcome window.
    void showWindowArrived();

private:
    LaunchSteps& steps_;
    // The line the hot key's last failure set, until a key is bound.
    std::optional<std::string> hotKeyLine_;
    // Last, so it goes first: queued tasks end before what they use.
    Platform::TaskScope scope_;
};

}  // namespace tavo_helper
