#pragma once

#include "Platform/Async/Task.h"

#include <functional>
#include <optional>
#include <string>

namespace tavo_helper {

// Everything the launch sequence does, each as the app does it. The app
// gives its windows, model and services; tests a recording twin.
class LaunchSteps {
public:
    virtual ~LaunchSteps() = default;

    // The running-copy check: false when this copy must end now (another
    // copy of the same or a newer build runs and was told to show itself).
    virtual bool checkLocation() = 0;
    virtual void offerOpenAtLogin() = 0;
    // Reads and removes where a relaunch resumes; true when it names the
    // import window.
    virtual bool takeResumeImport() = 0;
    virtual void showImport() = 0;
    // Calls `arrived` on the main thread each time a second copy asks this
    // one to show itself, for the whole run.
    virtual void observeShowWindow(std::function<void()> arrived) = 0;
    // Registers the global hot key for the run. When there is none, `failed`
    // gets the line for the menu's problem row, on the main thread: soon
    // (another program holds the key) or once the desktop has asked the
    // person (who may decline), and again if the desktop takes it back.
    // `bound` is told, on the main thread, each time the desktop binds a key
    // to it, which may follow a failure (the person chose a key at last).
    virtual void registerHotKey(std::function<void()> action, std::function<void(std::string line)> failed,
                                std::function<void()> bound) = 0;
    // The model's problem line; none clears it.
    virtual std::optional<std::string> problem() = 0;
    virtual void setProblem(std::optional<std::string> line) = 0;
    // The model chain; none of these fails (each reports its own failures).
    virtual Platform::Task<void> checkHandoff() = 0;
    virtual void startFollowing() = 0;
    virtual Platform::Task<void> transcribePending() = 0;
    virtual Platform::Task<void> updateNotes() = 0;
    virtual void applyJobs() = 0;
    // The assistant service; never fails.
    virtual Platform::Task<void> serveAgents() = 0;
    // Reads and removes the flag the update controller leaves before its relaunch.
    virtual bool takeRelaunchedFlag() = 0;
    // Makes the update controller, which starts updates only when configured.
    virtual void touchUpdates() = 0;
    virtual bool launchedAsLoginItem() = 0;
    virtual void showWelcome() = 0;
    // Opens the quick-capture panel, or keeps and closes it when it shows.
    virtual void toggleQuickCapture() = 0;
};

}  // namespace tavo_helper
