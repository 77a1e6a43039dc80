/*
 * Runs the launch and then answers events. finishLaunching does a few steps at once and queues the
 * others on scope_, where the event handlers queue their work too. hotKeyLine_ links the failure
 * and the binding of the hot key: hotKeyFailed keeps the line it shows, and hotKeyBound uses it to
 * recognise that line again.
 */
#include "tavo_helper/App/Launch/AppDelegate.h"

#include <utility>

namespace tavo_helper {

AppDelegate::AppDelegate(Platform::Executor& main, LaunchSteps& steps) : steps_(steps), scope_(main) {}

AppDelegate::Launch AppDelegate::finishLaunching() {
    if (!steps_.checkLocation()) return Launch::endThisCopy;

    scope_.launch([this]() -> Platform::Task<void> {
        steps_.offerOpenAtLogin();
        co_return;
    });
    scope_.launch([this]() -> Platform::Task<void> {
        if (steps_.takeResumeImport()) steps_.showImport();
        co_return;
    });
    steps_.observeShowWindow([this] { showWindowArrived(); });
    steps_.registerHotKey([this] { hotKeyPressed(); }, [this](std::string line) { hotKeyFailed(std::move(line)); },
                          [this] { hotKeyBound(); });
    // A single task, so each step starts only when the one before it has ended; as separate tasks
    // they could interleave at the awaits.
    scope_.launch([this]() -> Platform::Task<void> {
        co_await steps_.checkHandoff();
        steps_.startFollowing();
        co_await steps_.transcribePending();
        co_await steps_.updateNotes();
        steps_.applyJobs();
    });
    scope_.launch([this]() -> Platform::Task<void> { co_await steps_.serveAgents(); });
    // Read here and not in the condition below: there, || would skip the call for a login item and
    // the flag would be left for a later launch.
    const bool relaunched = steps_.takeRelaunchedFlag();
    scope_.launch([this]() -> Platform::Task<void> {
        steps_.touchUpdates();
        co_return;
    });
    if (steps_.launchedAsLoginItem() || relaunched) return Launch::goOn;
    scope_.launch([this]() -> Platform::Task<void> {
        steps_.showWelcome();
        co_return;
    });
    return Launch::goOn;
}

bool AppDelegate::shouldHandleReopen() {
    showWindowArrived();
    return false;
}

void AppDelegate::hotKeyPressed() {
    scope_.launch([this]() -> Platform::Task<void> {
        steps_.toggleQuickCapture();
        co_return;
    });
}

void AppDelegate::hotKeyFailed(std::string line) {
    scope_.launch([this, line = std::move(line)]() -> Platform::Task<void> {
        hotKeyLine_ = line;
        steps_.setProblem(line);
        co_return;
    });
}

void AppDelegate::hotKeyBound() {
    // Queued like the failure, so a failure still queued is set first and
    // then cleared.
    scope_.launch([this]() -> Platform::Task<void> {
        // Emptied whether or not the line still shows, so a second binding clears nothing. The
        // comparison spares a problem that something else has set since.
        const auto line = std::exchange(hotKeyLine_, std::nullopt);
        if (line && steps_.problem() == line) steps_.setProblem(std::nullopt);
        co_return;
    });
}

void AppDelegate::showWindowArrived() {
    scope_.launch([this]() -> Platform::Task<void> {
        steps_.showWelcome();
        co_return;
    });
}

}  // namespace tavo_helper
