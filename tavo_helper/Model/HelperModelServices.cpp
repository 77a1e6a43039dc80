/*
 * Ties the helper to its desktop: opening at login, relaunching itself, finding and opening the
 * main app, and confirming the device's owner. What must outlast a run goes into defaults,
 * including the marker by which relaunchForImport tells the next copy where to resume. Workspace
 * calls run through offload with their own shared pointer, so the workspace stays alive until they
 * finish.
 */
#include "Platform/Async/Offload.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Desktop/DeviceOwner.h"
#include "Platform/Log/BestEffort.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HelperModel.h"

namespace tavo_helper {

using Platform::Task;

namespace {

// Saved under these exact strings: changing this one would forget the earlier offer, and the login
// item could be registered again.
constexpr const char* offeredKey = "openAtLoginOffered";
constexpr const char* resumeKey = "resumeAfterRelaunch";
constexpr const char* importWindow = "importWindow";

}  // namespace

// Registers the login item at most once on its own. The offer counts as made even if registering
// failed or was not needed, so a person who later turns it off is not overruled at the next call.
void HelperModel::offerOpenAtLogin() {
    const bool offered = defaults_->boolean(offeredKey).value_or(false);
    const auto status = loginItem.read();
    if (!offered && (status == LoginItem::Status::notRegistered || status == LoginItem::Status::notFound)) {
        try {
            loginItem.registerItem();
        } catch (const std::exception&) {
            problem.set(explain(std::current_exception(),
                                "tavo helper could not set itself to open when you log in. turn it on in your "
                                "desktop's startup applications.",
                                "login item: register"));
        }
    }
    defaults_->set(offeredKey, true);
    opensAtLogin.set(loginItem.read() == LoginItem::Status::enabled);
}

void HelperModel::setOpensAtLogin(bool on) {
    try {
        if (on)
            loginItem.registerItem();
        else
            loginItem.unregisterItem();
    } catch (const std::exception&) {
        problem.set(explain(std::current_exception(),
                            "tavo helper could not change opening when you log in. change it in your "
                            "desktop's startup applications.",
                            "login item: change"));
    }
    // Read back rather than copied from `on`, so after a failed change the setting still shows the
    // real state.
    opensAtLogin.set(loginItem.read() == LoginItem::Status::enabled);
}

Task<void> HelperModel::relaunchForImport() {
    auto self = shared_from_this();
    // Written before the launch, since the new copy may look for it as soon as it starts.
    defaults_->set(resumeKey, importWindow);
    std::exception_ptr failure = workspace_ ? nullptr : std::make_exception_ptr(std::runtime_error("no workspace"));
    if (workspace_) {
        auto workspace = workspace_;
        auto launch = [workspace] { workspace->launchNewCopy(); };
        try {
            co_await Platform::offload(std::move(launch));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // This copy stays: quitting would leave the person with no helper.
        Platform::logFailure("relaunch: the new copy did not start", failure);
        // Otherwise a later, ordinary start would take the marker and resume at the import window.
        defaults_->remove(resumeKey);
        co_return;
    }
    if (quit_) main_.post(quit_);
}

std::optional<HelperModel::ResumePlace> HelperModel::takeResumeAfterRelaunch(Platform::Defaults& defaults) {
    const auto place = defaults.string(resumeKey);
    // Removed whatever it holds, so one relaunch resumes once. A missing or unknown value gives no
    // place.
    defaults.remove(resumeKey);
    if (place == importWindow) return ResumePlace::importWindow;
    return std::nullopt;
}

std::string HelperModel::deviceID() {
    if (auto kept = defaults_->string("deviceID")) return *kept;
    // A UUID starting 3f2a9c1e gives "mac-3f2a9c1e". It is stored at once, so later calls return
    // the same ID.
    auto made = "mac-" + Platform::newUuid().substr(0, 8);
    defaults_->set("deviceID", made);
    return made;
}

Task<bool> HelperModel::tavoInstalled() {
    // With no workspace to ask, the answer is the same as for an app that was not found.
    if (!workspace_) co_return false;
    auto workspace = workspace_;
    auto find = [workspace] { return workspace->application(mainAppID).has_value(); };
    co_return co_await Platform::offload(std::move(find));
}

void HelperModel::openAIServices() {
    if (!workspace_) return;
    schedule([](std::shared_ptr<Platform::Workspace> workspace) -> Task<void> {
        auto open = [workspace] {
            if (!workspace->open(aiServicesAddress))
                Platform::log(Platform::LogLevel::error, "ai services: the main app's screen did not open");
        };
        co_await Platform::offload(std::move(open));
    }(workspace_));
}

// `checkOwner_`, when set, replaces the desktop's own check. Without it the answer is only
// confirmed or refused, never chosePhrase.
Task<HelperModel::OwnerCheck> HelperModel::checkDeviceOwner() {
    if (checkOwner_) {
        auto asked = checkOwner_();
        co_return co_await std::move(asked);
    }
    co_return Platform::confirmDeviceOwner() ? OwnerCheck::confirmed : OwnerCheck::refused;
}

}  // namespace tavo_helper
