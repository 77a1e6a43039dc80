#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Defaults/Defaults.h"
#include "tavo_helper/App/Launch/Updater.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavo_helper {

// The helper's side of self-updating: made once by the app, it makes the
// update framework only when the build carries the framework's public key,
// publishes a ready update for the menu, and installs an update that waits
// for quit once the helper has been idle for about a minute. Main thread only.
class Updates {
public:
    using InstallAction = std::function<void()>;
    // Makes the framework over this controller; none: there is no framework.
    using MakeUpdater = std::function<std::unique_ptr<Updater>(Updates&)>;
    // Whether the person is at work in the helper now (recording, typing in
    // the panel, waiting for a transcription, update or import, or in one of
    // its windows).
    using Busy = std::function<bool()>;
    enum class Shown { byFramework, byHelper };
    enum class Step { goOn, end };

    // The Info entry of the framework's public signing key.
    static constexpr const char* publicKeyEntry = "NotesUpdatesPublicKey";
    static constexpr const char* relaunchedKey = "relaunchedForNewVersion";
    static constexpr const char* defaultName = "the new version";
    static constexpr std::chrono::seconds checkInterval{5};
    static constexpr int idleStep = 5;
    static constexpr int installAbove = 54;

    Updates(Platform::Executor& main, Platform::Defaults& defaults, const nlohmann::json& info, MakeUpdater makeUpdater,
            Busy busy);
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // The display version of an update that is ready.
    Platform::Observable<std::optional<std::string>> ready;
    // `ready` as the menu reads it.
    Platform::Observable<bool> hasReady{false};
    std::optional<InstallAction> installNow;
    Platform::JoinHandle<void> quietWatch;
    // The framework; none when updates are not configured (no update row).
    Updater* controller() const { return controller_.get(); }

    // The framework's events.
    void willInstall(const UpdateItem& update);
    void stopped(const std::string& description);
    void willRelaunch();
    bool updateReadyOnQuit(const UpdateItem& update, InstallAction action);
    void updateReadyShown(Shown shown, const UpdateItem& update);
    void attentionGiven();
    void sessionFinishing();
    // The app is ending.
    void terminating();

    // The menu's "install now": the waiting update, else the framework's own check.
    void installOrCheck();
    void installUpdateNow(InstallAction action);
    void startQuietWatch();
    // One idle check; `counter` counts idle seconds in a row.
    Step quietCheck(int& counter);

    // Writes "updates: " and `text` to standard error.
    static void updateLog(const std::string& text);

private:
    void setReady(std::optional<std::string> version);
    Platform::Task<void> quietLoop();

    Platform::Defaults& defaults_;
    Busy busy_;
    std::unique_ptr<Updater> controller_;
    // Last, so it goes first: the quiet watch ends before what it uses.
    Platform::TaskScope scope_;
};

// Reads "relaunchedForNewVersion", removing it when it was true.
bool takeRelaunchedFlag(Platform::Defaults& defaults);
// `a`, with " (b)" after it when `b` is a text; none without `a`.
std::optional<std::string> withParenthesised(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace tavo_helper
