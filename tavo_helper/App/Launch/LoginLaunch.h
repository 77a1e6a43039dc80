#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavo_helper {

// A launch at login, as the launch reads it from its surroundings ("1").
// Earlier autostart entries set it in the command's environment through
// env; the present entry passes the login item's argument instead, which
// loginMarked turns into the same mark.
inline constexpr const char* loginLaunchVariable = "TAVO_HELPER_AT_LOGIN";

// `environment` with the login mark set when `arguments` (the program's
// own, its name first) hold the login item's argument.
std::map<std::string, std::string> loginMarked(std::map<std::string, std::string> environment,
                                               const std::vector<std::string>& arguments);

// Whether this launch came from the login item.
bool launchedAsLoginItem(const std::map<std::string, std::string>& environment);

}  // namespace tavo_helper
