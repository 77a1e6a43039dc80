/*
 * Answers the model's desktop calls from fields the test sets, and records them. Each method takes
 * the one mutex, since calls come from worker threads while the test reads.
 */
#include "tests/Support/Model/RecordingWorkspace.h"

#include <cerrno>
#include <system_error>

namespace TestSupport {

bool RecordingWorkspace::open(const std::string& address) {
    std::function<bool(const std::string&)> run;
    {
        std::lock_guard guard(mutex_);
        opened_.push_back(address);
        // Copied under the lock, so the call below runs without it and the browser may itself call
        // openedSoFar().
        run = browser;
    }
    // Outside the lock: a scripted browser may take its time.
    return run ? run(address) : true;
}

std::optional<std::filesystem::path> RecordingWorkspace::application(const std::string& id) {
    std::lock_guard guard(mutex_);
    // An empty installedID means nothing is installed, even when the id asked for is empty too.
    if (!installedID.empty() && id == installedID) return std::filesystem::path("/nonexistent/" + id + ".desktop");
    return std::nullopt;
}

bool RecordingWorkspace::openApplication(const std::filesystem::path& desktopFile) {
    std::lock_guard guard(mutex_);
    opened_.push_back(desktopFile.string());
    return true;
}

void RecordingWorkspace::launchNewCopy() {
    std::lock_guard guard(mutex_);
    // Counted before the throw, so a failed launch counts as well.
    ++launches;
    if (launchFails) throw std::system_error(ENOENT, std::generic_category(), "no such program");
}

std::vector<std::string> RecordingWorkspace::openedSoFar() {
    std::lock_guard guard(mutex_);
    return opened_;
}

}  // namespace TestSupport
