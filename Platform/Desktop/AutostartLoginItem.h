#pragma once

#include "Platform/Desktop/LoginItemService.h"

#include <filesystem>
#include <map>
#include <string>

namespace Platform {

// The login item as an XDG autostart entry: "<name>.desktop" in the
// autostart folder, starting `executable`. Enabled while that file exists
// and is not hidden; not found when the executable is gone.
class AutostartLoginItem final : public LoginItemService {
public:
    AutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable, std::string name);
    // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart, from `environment`.
    static std::filesystem::path defaultFolder(const std::map<std::string, std::string>& environment);

    LoginItemStatus status() override;
    void registerItem() override;
    void unregisterItem() override;

    std::filesystem::path entry() const { return folder_ / (name_ + ".desktop"); }

private:
    std::filesystem::path folder_;
    std::filesystem::path executable_;
    std::string name_;
};

}  // namespace Platform
