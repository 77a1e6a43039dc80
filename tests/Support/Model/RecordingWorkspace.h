#pragma once

#include "Platform/Desktop/Workspace.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

// The desktop as a test sees it: what was opened, one application that may
// be installed, a browser the test may script and new copies that may fail
// to start. The model calls it on worker threads; set the fields before the
// call they should change.
class RecordingWorkspace : public Platform::Workspace {
public:
    // Opens through `browser` when set, else opens fine.
    bool open(const std::string& address) override;
    // "/nonexistent/<id>.desktop" for `installedID`, else nothing.
    std::optional<std::filesystem::path> application(const std::string& id) override;
    bool openApplication(const std::filesystem::path& desktopFile) override;
    // Counts the launch; throws when `launchFails`.
    void launchNewCopy() override;

    // The addresses and desktop files opened, in order.
    std::vector<std::string> openedSoFar();

    std::string installedID;
    // Runs on the worker thread for each address opened; none: opened fine.
    std::function<bool(const std::string&)> browser;
    bool launchFails = false;
    int launches = 0;

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace TestSupport
