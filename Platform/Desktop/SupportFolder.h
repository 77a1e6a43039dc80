#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace Platform {

// The helper's support folder, "Notes Helper" in the person's data folder
// ($XDG_DATA_HOME, else ~/.local/share), read from `environment`.
std::filesystem::path supportFolder(const std::map<std::string, std::string>& environment);

// $HOME from `environment`, else the account's home folder.
std::filesystem::path homeFolder(const std::map<std::string, std::string>& environment);

// The process environment as a map.
std::map<std::string, std::string> processEnvironment();

}  // namespace Platform
