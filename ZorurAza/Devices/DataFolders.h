#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ZorurAza {

// The person's data folder that stands for Application Support on Linux:
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::filesystem::path applicationSupport(const std::map<std::string, std::string>& environment);

// The container of an app group, shared by the processes of one client:
// "app-groups/<identifier>" in the data folder, made 0700 when missing. None
// for an identifier that is not one plain folder name, or when it cannot be
// made.
std::optional<std::filesystem::path> appGroupContainer(const std::string& identifier,
                                                       const std::map<std::string, std::string>& environment);

}  // namespace ZorurAza
