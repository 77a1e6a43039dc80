/*
 * Looks the path up, then asks whether the process's real user may execute it; a failed lookup
 * becomes a status instead of an exception.
 */
#include "Platform/Permissions/ScriptRunnerCheck.h"

#include <unistd.h>

#include <system_error>

namespace Platform {

std::int32_t scriptRunnerStatus(const std::filesystem::path& osascript) {
    std::error_code error;
    const auto status = std::filesystem::status(osascript, error);
    if (error || !std::filesystem::exists(status)) return AutomationStatus::targetMissing;
    // Directories can pass X_OK too, where it means search.
    if (!std::filesystem::is_regular_file(status)) return AutomationStatus::notAllowed;
    return ::access(osascript.c_str(), X_OK) == 0 ? AutomationStatus::allowed : AutomationStatus::notAllowed;
}

}  // namespace Platform
