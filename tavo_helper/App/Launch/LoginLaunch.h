#pragma once

#include <map>
#include <string>

namespace tavo_helper {

// The helper reads no arguments, so its autostart entry marks a launch at
// login with this variable ("1") in the command's environment.
inline constexpr const char* loginLaunchVariable = "TAVO_HELPER_AT_LOGIN";

// Whether this launch came from the login item.
bool launchedAsLoginItem(const std::map<std::string, std::string>& environment);

}  // namespace tavo_helper
