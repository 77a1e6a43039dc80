/*
 * Carries an update from ready to installed. A framework event stores the install action,
 * publishes the version and starts a timed loop, which installs after enough idle checks in a row;
 * the menu can install sooner. Both paths end in installUpdateNow, which empties the stored
 * action, so a set installNow marks an update as still waiting. With neither a stored action nor a
 * controller, the menu's request does nothing.
 */
#include "tavo_helper/App/Launch/Updates.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Async/Sleep.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace tavo_helper {

namespace {

bool configured(const nlohmann::json& info) {
    if (!info.is_object()) return false;
    const auto found = info.find(Updates::publicKeyEntry);
    return found != info.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

}  // namespace

Updates::Updates(Platform::Executor& main, Platform::Defaults& defaults, const nlohmann::json& info,
                 MakeUpdater makeUpdater, Busy busy)
    : defaults_(defaults), busy_(std::move(busy)), scope_(main) {
    if (!configured(info)) return;
    if (makeUpdater) controller_ = makeUpdater(*this);
    if (!controller_) updateLog("this system has no update framework; updates stay off");
}

Updates::~Updates() = default;

void Updates::setReady(std::optional<std::string> version) {
    hasReady.set(version.has_value());
    ready.set(std::move(version));
}

void Updates::willInstall(const UpdateItem& update) {
    updateLog("the update framework is installing build " + update.buildVersion);
}

void Updates::stopped(const std::string& description) { updateLog("the update framework stopped: " + description); }

void Updates::willRelaunch() {
    updateLog("the update framework will relaunch the helper");
    defaults_.setBoolean(relaunchedKey, true);
}

bool Updates::updateReadyOnQuit(const UpdateItem& update, InstallAction action) {
    setReady(update.displayVersion);
    installNow = std::move(action);
    updateLog("tavo " + update.displayVersion + " is ready (build " + update.buildVersion +
              "), installs when the helper is free");
    // Comes after installNow is stored: a check that finds none ends the loop.
    startQuietWatch();
    return true;
}

void Updates::updateReadyShown(Shown shown, const UpdateItem& update) {
    if (shown == Shown::byFramework) return;
    setReady(update.displayVersion);
    updateLog("tavo " + update.displayVersion + " is ready (build " + update.buildVersion + ")");
}

void Updates::attentionGiven() {
    // An update waiting for quit stays published; one that was merely shown is cleared.
    if (!installNow) setReady(std::nullopt);
}

void Updates::sessionFinishing() {
    if (!installNow) setReady(std::nullopt);
}

void Updates::terminating() {
    if (controller_) updateLog("the helper is terminating");
}

void Updates::installOrCheck() {
    if (installNow) {
        installUpdateNow(*installNow);
    } else if (controller_) {
        controller_->checkForUpdates();
    }
}

// Takes the action by value: callers pass *installNow, and the reset below would destroy a
// referenced action before it runs. When the quiet loop is the caller, it cancels its own watch
// here and then ends through Step::end.
void Updates::installUpdateNow(InstallAction action) {
    quietWatch.cancel();
    quietWatch = {};
    installNow.reset();
    updateLog("installing " + ready.get().value_or(defaultName) + " and relaunching");
    if (action) action();
}

void Updates::startQuietWatch() {
    quietWatch.cancel();
    quietWatch = scope_.spawn([this] { return quietLoop(); });
}

Platform::Task<void> Updates::quietLoop() {
    int counter = 0;
    for (;;) {
        bool cancelled = false;
        try {
            co_await Platform::sleepFor(checkInterval);
        } catch (const Platform::Cancelled&) {
            // The check below still runs once.
            cancelled = true;
        }
        if (quietCheck(counter) == Step::end || cancelled) co_return;
    }
}

Updates::Step Updates::quietCheck(int& counter) {
    if (!installNow) return Step::end;
    if (busy_ && busy_()) {
        counter = 0;
        return Step::goOn;
    }
    // The twelfth idle check in a row installs: eleven checks raise the counter from 0 to 55, the
    // first value above 54, so about 60 seconds pass at one check every 5. A busy check starts the
    // count again.
    if (counter > installAbove) {
        installUpdateNow(*installNow);
        return Step::end;
    }
    counter += idleStep;
    return Step::goOn;
}

void Updates::updateLog(const std::string& text) { std::cerr << "updates: " << text << "\n" << std::flush; }

bool takeRelaunchedFlag(Platform::Defaults& defaults) {
    const auto value = defaults.value(Updates::relaunchedKey);
    const bool relaunched = value && value->is_boolean() && value->get<bool>();
    // Removed once read as true, so one relaunch is reported once; a value that is not a boolean
    // stays and reads as false.
    if (relaunched) defaults.remove(Updates::relaunchedKey);
    return relaunched;
}

std::optional<std::string> withParenthesised(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // An empty text counts as none: "2.1" with "340" gives "2.1 (340)", and with "" just "2.1".
    if (!a || a->empty()) return std::nullopt;
    if (!b || b->empty()) return a;
    return *a + " (" + *b + ")";
}

}  // namespace tavo_helper
