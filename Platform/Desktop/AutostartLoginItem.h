#pragma once

#include "Platform/Desktop/LoginItemService.h"

#include <filesystem>
#include <map>
#include <string>

namespace Platform {

// The login item as an XDG autostart entry: "<name>.desktop" in the
// autostart folder, starting `executable` with `loginArgument`. Enabled
// while that file exists, is not hidden and starts this very executable;
// not found when the executable is gone.
class AutostartLoginItem final : public LoginItemService {
public:
    // Tells the program that the session started it at login.
    static constexpr const char* loginArgument = "--at-login";

    AutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable, std::string name);
    // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart, from `environment`.
    static std::filesystem::path defaultFolder(const std::map<std::string, std::string>& environment);

    LoginItemStatus status() override;
    // Also throws UnwritableExecArgument (nothing written, the reason in
    // its text) for an executable whose path no entry can hold, or that
    // systemd's autostart generator (how GNOME and Plasma sessions under
    // systemd start entries) cannot start however it is written: one
    // holding a backslash, "$" or "`", or "=" with a quote, a control
    // character or "%". An entry for such a path never reads enabled, nor
    // does one in a form that systemd would not load or run.
    void registerItem() override;
    void unregisterItem() override;

    std::filesystem::path entry() const { return folder_ / (name_ + ".desktop"); }

private:
    std::filesystem::path folder_;
    std::filesystem::path executable_;
    std::string name_;
};

}  // namespace Platform
