#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tavo_helper {

// The IANA name of the system's current time zone (such as Europe/Paris):
// from $TZ when it names a zone, else from where the link
// `localtime` points inside a zoneinfo folder, else "UTC".
std::string timeZoneIdentifier(const std::map<std::string, std::string>& environment,
                               const std::filesystem::path& localtime);

// The same for this process: its environment and /etc/localtime.
std::string systemTimeZone();

}  // namespace tavo_helper
