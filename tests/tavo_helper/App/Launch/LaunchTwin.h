/*
 * Lets a test steer a launch and see what it did without touching a desktop. The plain fields are
 * answers to set before the launch, the stored callbacks let the test play events from outside
 * afterwards, and the completions decide when the waiting steps may end. The methods write to one
 * shared record, so its order is the order of the calls.
 */
#pragma once

#include "Platform/Async/Completion.h"
#include "tavo_helper/App/Launch/LaunchSteps.h"

#include <optional>
#include <string>
#include <vector>

// Records each launch step by name; the model chain's awaited steps and the
// assistant service wait on completions the test settles.
class LaunchTwin : public tavo_helper::LaunchSteps {
public:
    // A step that waits leaves two entries, one at its start and a "done" one after its wait.
    std::vector<std::string> done;
    bool goesOn = true;
    bool resumeImport = false;
    bool relaunched = false;
    bool atLogin = false;
    // When set before the launch, registration fails with this text before registerHotKey returns.
    std::optional<std::string> hotKeyFailure;
    // The callbacks are empty until the launch registers them; calling an empty one throws.
    std::function<void()> showWindow;
    std::function<void()> hotKey;
    std::function<void(std::string)> hotKeyFailed;
    std::function<void()> hotKeyBound;
    std::optional<std::string> problemLine;
    Platform::Completion<bool> handoff;
    Platform::Completion<bool> agents;

    bool checkLocation() override { return note("checkLocation"), goesOn; }
    void offerOpenAtLogin() override { note("offerOpenAtLogin"); }
    // The flag is spent by reading it: a second call returns false.
    bool takeResumeImport() override { return note("takeResumeImport"), std::exchange(resumeImport, false); }
    void showImport() override { note("showImport"); }
    void observeShowWindow(std::function<void()> arrived) override {
        note("observeShowWindow");
        showWindow = std::move(arrived);
    }
    // Answers as the X display does, at once; a portal's later answer goes through hotKeyFailed.
    void registerHotKey(std::function<void()> action, std::function<void(std::string)> failed,
                        std::function<void()> bound) override {
        note("registerHotKey");
        hotKey = std::move(action);
        // Copied rather than moved, because the failure branch below still calls the parameter.
        hotKeyFailed = failed;
        hotKeyBound = std::move(bound);
        if (hotKeyFailure) failed(*hotKeyFailure);
    }
    std::optional<std::string> problem() override { return problemLine; }
    void setProblem(std::optional<std::string> line) override {
        // The text is recorded before the line is moved from.
        note(line ? "problem: " + *line : "problem cleared");
        problemLine = std::move(line);
    }
    Platform::Task<void> checkHandoff() override {
        note("checkHandoff");
        // Only the fact of being resolved matters here; the value is dropped.
        co_await handoff.wait();
        note("checkHandoff done");
    }
    void startFollowing() override { note("startFollowing"); }
    Platform::Task<void> transcribePending() override {
        note("transcribePending");
        // Makes this a coroutine that ends without waiting for anything.
        co_return;
    }
    Platform::Task<void> updateNotes() override {
        note("updateNotes");
        co_return;
    }
    void applyJobs() override { note("applyJobs"); }
    Platform::Task<void> serveAgents() override {
        note("serveAgents");
        co_await agents.wait();
        note("serveAgents done");
    }
    bool takeRelaunchedFlag() override { return note("takeRelaunchedFlag"), std::exchange(relaunched, false); }
    void touchUpdates() override { note("touchUpdates"); }
    bool launchedAsLoginItem() override { return note("launchedAsLoginItem"), atLogin; }
    void showWelcome() override { note("showWelcome"); }
    void toggleQuickCapture() override { note("toggleQuickCapture"); }

private:
    void note(std::string what) { done.push_back(std::move(what)); }
};
