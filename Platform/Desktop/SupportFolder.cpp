/*
 * Works out the person's folders from an environment passed in as a map, which
 * processEnvironment() can build from the real one.
 */
#include "Platform/Desktop/SupportFolder.h"

#include <pwd.h>
#include <unistd.h>

namespace Platform {

std::filesystem::path supportFolder(const std::map<std::string, std::string>& environment) {
    auto data = environment.find("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (data != environment.end() && std::filesystem::path(data->second).is_absolute())
        return std::filesystem::path(data->second) / "Notes Helper";
    return homeFolder(environment) / ".local" / "share" / "Notes Helper";
}

std::filesystem::path homeFolder(const std::map<std::string, std::string>& environment) {
    auto home = environment.find("HOME");
    // An empty HOME counts as unset; the account database comes next, and the root folder last.
    if (home != environment.end() && !home->second.empty()) return home->second;
    const passwd* account = getpwuid(getuid());
    return account && account->pw_dir ? account->pw_dir : "/";
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        // Splits at the first equals sign, so A=b=c gives A the value b=c.
        auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        // emplace keeps the first entry when a name occurs twice.
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

}  // namespace Platform
