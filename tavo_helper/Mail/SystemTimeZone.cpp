#include "tavo_helper/Mail/SystemTimeZone.h"

#include "Platform/Desktop/SupportFolder.h"

#include <system_error>

namespace tavo_helper {
namespace {

// The zone's name after the last "zoneinfo/" of a path, none without one.
std::string zoneAfterZoneinfo(const std::string& path) {
    constexpr std::string_view marker = "zoneinfo/";
    const auto at = path.rfind(marker);
    if (at == std::string::npos) return "";
    return path.substr(at + marker.size());
}

}  // namespace

std::string timeZoneIdentifier(const std::map<std::string, std::string>& environment,
                               const std::filesystem::path& localtime) {
    if (auto tz = environment.find("TZ"); tz != environment.end() && !tz->second.empty()) {
        std::string name = tz->second;
        if (name.starts_with(':')) name.erase(0, 1);
        if (name.starts_with('/')) name = zoneAfterZoneinfo(name);
        // A POSIX rule such as "CET-1CEST" names no zone of the database;
        // "Etc/GMT+5" does.
        const bool rule =
            name.find_first_of(",<>") != std::string::npos ||
            (name.find('/') == std::string::npos && name.find_first_of("0123456789") != std::string::npos);
        if (!name.empty() && !rule) return name;
    }
    std::error_code failed;
    const auto target = std::filesystem::read_symlink(localtime, failed);
    if (!failed) {
        if (auto name = zoneAfterZoneinfo(target.string()); !name.empty()) return name;
    }
    return "UTC";
}

std::string systemTimeZone() { return timeZoneIdentifier(Platform::processEnvironment(), "/etc/localtime"); }

}  // namespace tavo_helper
