#pragma once

#include <string>

namespace tavo_helper {

// An update as the update framework describes it.
struct UpdateItem {
    std::string displayVersion;
    std::string buildVersion;
};

// The software-update framework as the update controller drives it. Linux
// has none, so the app never makes one; tests give a twin.
class Updater {
public:
    virtual ~Updater() = default;
    // Looks for a new version now, showing what it finds.
    virtual void checkForUpdates() = 0;
};

}  // namespace tavo_helper
