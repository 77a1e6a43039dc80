#pragma once

// A desktop of a test's own: its home, data and configuration folders in a
// temporary folder, where the desktop's own tools (xdg-mime, xdg-open, gio)
// look for and record handlers, never the person's or the system's.

#include <filesystem>
#include <map>
#include <string>

namespace TestSupport {

// The environment of such a desktop whose home is `home`: HOME,
// XDG_DATA_HOME (home/data), XDG_CONFIG_HOME (home/config), no desktop
// name, and this process's PATH.
std::map<std::string, std::string> privateDesktopEnvironment(const std::filesystem::path& home);

}  // namespace TestSupport
