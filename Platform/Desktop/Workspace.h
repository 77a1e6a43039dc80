#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

// The desktop: opening addresses and other applications. Blocking (each
// call may run a short-lived program); call it off the main thread.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens an address with the person's handler for its scheme; false when
    // no handler took it.
    virtual bool open(const std::string& address) = 0;
    // The desktop file of the application with this id, when installed.
    virtual std::optional<std::filesystem::path> application(const std::string& id) = 0;
    // Starts the application of a desktop file; false when it did not start.
    virtual bool openApplication(const std::filesystem::path& desktopFile) = 0;
    // Starts a second copy of the running program, which outlives this one.
    // Throws std::system_error when it cannot start.
    virtual void launchNewCopy() = 0;
};

}  // namespace Platform
