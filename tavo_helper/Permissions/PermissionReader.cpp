/*
 * Tells the state of each permission by probing the system through the paths and functions held in
 * Surroundings, so a caller can put its own in place of the real ones. readState probes on the
 * calling thread; the two asking methods hand the same probes to Platform::offload, log the answer
 * and turn it into a state. The person's stored refusals are looked at only after a probe has
 * failed, so they never hide access that is there.
 */
#include "tavo_helper/Permissions/PermissionReader.h"

#include "Platform/Async/Offload.h"
#include "Platform/Log/Log.h"
#include "Platform/Permissions/MicrophoneProbe.h"
#include "Platform/Permissions/ScriptRunnerCheck.h"
#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "ZorurAzaImport/NoteStoreStyles.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace tavo_helper {

namespace {

std::filesystem::path homeFolder() {
    // The second test treats a HOME that is set but empty like one that is not set.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Without HOME the stores cannot be found; an empty home reads as absent.
    return {};
}

bool declined(const Platform::Defaults* defaults, const char* key) {
    // With no defaults object or no stored value nothing counts as declined, and the state stays
    // notAsked.
    return defaults && defaults->boolean(key).value_or(false);
}

}  // namespace

PermissionReader::Surroundings PermissionReader::Surroundings::system(std::shared_ptr<Platform::Defaults> defaults) {
    Surroundings made;
    made.defaults = std::move(defaults);
    made.noteStore = ZorurAzaImport::NoteStoreStyles::defaultPath();
    // The home folder is looked up once, here, and the stores are kept in the function; a later
    // change of HOME is not seen. The access itself is asked anew at each call.
    made.mailAccess = [stores = ZorurAzaMail::MailStores::inHome(homeFolder())] { return stores.access(); };
    made.osascript = ZorurAzaImport::AppleNotesLibrary::defaultOsascript;
    // Any answer but recordable becomes false, which readState reports as denied.
    made.microphoneRecordable = [] { return Platform::probeMicrophone() == Platform::MicrophoneAccess::recordable; };
    return made;
}

PermissionReader::PermissionReader(Surroundings surroundings) : surroundings_(std::move(surroundings)) {}

std::optional<PermissionState> automationState(std::int32_t status) {
    switch (status) {
        case Platform::AutomationStatus::allowed:
            return PermissionState::granted;
        case Platform::AutomationStatus::notAsked:
            return PermissionState::notAsked;
        case Platform::AutomationStatus::notAllowed:
            return PermissionState::denied;
        // An unknown code is no state rather than denied, so PermissionWatch passes over it and
        // keeps the last known one.
        default:
            return std::nullopt;
    }
}

// The argument has no name because both choices run the same check.
std::int32_t PermissionReader::automationPermission(AutomationAsk) const {
    return Platform::scriptRunnerStatus(surroundings_.osascript);
}

std::optional<PermissionState> PermissionReader::readState(Permission permission) const {
    const auto* defaults = surroundings_.defaults.get();
    switch (permission) {
        case Permission::fullDiskAccess: {
            // The probe comes before the stored choice. A readable store is granted even with
            // importWithoutFullDiskAccess set; an unreadable one is denied with it and notAsked
            // without it.
            if (ZorurAzaImport::NoteStoreStyles{surroundings_.noteStore}.readable()) return PermissionState::granted;
            return declined(defaults, importWithoutFullDiskAccess) ? PermissionState::denied
                                                                   : PermissionState::notAsked;
        }
        case Permission::notesAutomation:
            return automationState(automationPermission(AutomationAsk::dontAsk));
        case Permission::microphone:
            // Calling an empty std::function throws, so it is tested first; with no probe the
            // microphone reads as denied.
            return surroundings_.microphoneRecordable && surroundings_.microphoneRecordable() ? PermissionState::granted
                                                                                              : PermissionState::denied;
        case Permission::mailAndMessages: {
            // Neither store there reads as granted: nothing is kept from us.
            const auto access =
                surroundings_.mailAccess ? surroundings_.mailAccess() : ZorurAzaMail::MailStores::Access::absent;
            // Only blocked stores lead to the stored choice. With no mailAccess function the
            // access counts as absent, and so as granted.
            if (access != ZorurAzaMail::MailStores::Access::blocked) return PermissionState::granted;
            return declined(defaults, mailReaderDeclined) ? PermissionState::denied : PermissionState::notAsked;
        }
    }
    return std::nullopt;
}

// The co_return makes this a coroutine, so callers can await it though it does nothing.
Platform::Task<void> PermissionReader::launchNotesHidden() const { co_return; }

namespace {

// Coroutines of their own over copies, so a task may outlive the reader.
Platform::Task<std::optional<PermissionState>> askAutomation(std::filesystem::path osascript) {
    // Named first: a lambda made inside the co_await is destroyed twice by GCC 12.
    auto check = [osascript] { return Platform::scriptRunnerStatus(osascript); };
    const auto status = co_await Platform::offload(std::move(check));
    // The raw code is logged before it is mapped, so one that stands for no state still shows in
    // the log.
    Platform::log(Platform::LogLevel::info, "permission: notesAutomation asked, answered " + std::to_string(status));
    co_return automationState(status);
}

Platform::Task<PermissionState> askMicrophone(std::function<bool()> recordable) {
    auto probe = [recordable] { return recordable && recordable(); };
    const bool allowed = co_await Platform::offload(std::move(probe));
    Platform::log(Platform::LogLevel::info,
                  std::string("permission: microphone asked, ") + (allowed ? "granted" : "refused"));
    co_return allowed ? PermissionState::granted : PermissionState::denied;
}

}  // namespace

// launchNotesHidden has nothing to do here, so the ask goes straight on.
Platform::Task<std::optional<PermissionState>> PermissionReader::askNotesAutomation() const {
    // The path is copied into the coroutine's parameter during this call, before the reader can go
    // away.
    return askAutomation(surroundings_.osascript);
}

Platform::Task<PermissionState> PermissionReader::requestMicrophone() const {
    return askMicrophone(surroundings_.microphoneRecordable);
}

}  // namespace tavo_helper
