#pragma once

#include "Platform/Desktop/Workspace.h"

#include <map>
#include <vector>

namespace Platform {

// The workspace over the XDG conventions: xdg-open for addresses, desktop
// files under "applications" in $XDG_DATA_HOME and $XDG_DATA_DIRS, gio to
// start one.
class XdgWorkspace final : public Workspace {
public:
    explicit XdgWorkspace(std::map<std::string, std::string> environment);

    bool open(const std::string& address) override;
    std::optional<std::filesystem::path> application(const std::string& id) override;
    bool openApplication(const std::filesystem::path& desktopFile) override;
    void launchNewCopy() override;

    // The folders searched for applications, most important first.
    static std::vector<std::filesystem::path> dataFolders(const std::map<std::string, std::string>& environment);

private:
    std::map<std::string, std::string> environment_;
};

}  // namespace Platform
