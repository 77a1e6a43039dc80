/*
 * Works out where per-user data lives from the environment map it is given, and makes app-group
 * folders below that place. The group lookup goes through the data folder lookup, so an absolute
 * XDG_DATA_HOME moves both.
 */
#include "ZorurAza/Devices/DataFolders.h"

#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/BestEffort.h"

namespace ZorurAza {

std::filesystem::path applicationSupport(const std::map<std::string, std::string>& environment) {
    auto data = environment.find("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (data != environment.end() && std::filesystem::path(data->second).is_absolute()) return data->second;
    return Platform::homeFolder(environment) / ".local" / "share";
}

std::optional<std::filesystem::path> appGroupContainer(const std::string& identifier,
                                                       const std::map<std::string, std::string>& environment) {
    // The explicit length 2 keeps the NUL in the searched set; as a plain C string it would end
    // after the slash. "a/b" is refused, while "a b" or "..." passes as one path component.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    auto container = applicationSupport(environment) / "app-groups" / identifier;
    bool made = Platform::bestEffort("app group container", [&] { Platform::createPrivateFolder(container); });
    if (!made) return std::nullopt;
    return container;
}

}  // namespace ZorurAza
