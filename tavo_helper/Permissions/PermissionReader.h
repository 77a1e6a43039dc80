#pragma once

#include "Platform/Async/Task.h"
#include "Platform/Defaults/Defaults.h"
#include "ZorurAzaMail/MailStores.h"
#include "tavo_helper/Permissions/Permission.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tavo_helper {

// Whether the automation check may ask the person. Linux has no consent to
// ask for, so both read the same; the choice is kept for the callers' sake.
enum class AutomationAsk { dontAsk, ask };

// Reads each permission's state without asking, and asks where asking means
// anything. How each is read on Linux:
// - fullDiskAccess: whether Apple Notes' database opens read-only, as the
//   import reads it; mailAndMessages: what the file system answers for the
//   Mail folder and the Messages database, as the mail reader reads them.
//   The person's "go on without" defaults turn notAsked into denied.
// - notesAutomation: osascript at its configured path stands for Apple
//   Notes' scripting: it may be run (granted), is there but may not be run
//   (denied), or is missing (no state).
// - microphone: there is no per-app leave and no prompt: granted when the
//   sound server lets us in and has a source, else denied; never notAsked.
class PermissionReader {
public:
    struct Surroundings {
        std::shared_ptr<Platform::Defaults> defaults;  // the standard user defaults
        std::filesystem::path noteStore;               // Apple Notes' database
        // What the file system answers for the Mail and Messages stores.
        std::function<ZorurAzaMail::MailStores::Access()> mailAccess;
        std::filesystem::path osascript;
        // Whether we could record now; blocking.
        std::function<bool()> microphoneRecordable;

        // This system's: the stores in the home folder, osascript at its
        // default path, the sound server.
        static Surroundings system(std::shared_ptr<Platform::Defaults> defaults);
    };

    static constexpr const char* importWithoutFullDiskAccess = "importWithoutFullDiskAccess";
    static constexpr const char* mailReaderDeclined = "mailReaderDeclined";

    explicit PermissionReader(Surroundings surroundings);

    // The state now, none when it cannot be told. Blocking for a moment
    // (a file probe, one question to the sound server); never throws.
    std::optional<PermissionState> readState(Permission permission) const;
    // The status code of the automation check (0 allowed, -1744 not asked,
    // -1743 not allowed, any other: nothing known).
    std::int32_t automationPermission(AutomationAsk ask) const;

    // Apple Notes is launched by its scripting program on Linux; there is
    // nothing to start beforehand.
    Platform::Task<void> launchNotesHidden() const;
    // Asks off the main thread, logs the answer and gives its state.
    Platform::Task<std::optional<PermissionState>> askNotesAutomation() const;
    // Reads the sound server off the main thread (there is no question to
    // put to the person), logs the answer and gives granted or denied.
    Platform::Task<PermissionState> requestMicrophone() const;

    const Surroundings& surroundings() const { return surroundings_; }

private:
    Surroundings surroundings_;
};

// The state an automation status stands for: 0 granted, -1744 notAsked,
// -1743 denied, anything else none.
std::optional<PermissionState> automationState(std::int32_t status);

}  // namespace tavo_helper
