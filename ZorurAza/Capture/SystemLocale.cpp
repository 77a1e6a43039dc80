/*
 * Finds the message locale from the environment and cuts the language code out of its identifier.
 * The lookup of the process environment is kept apart from the choice, so the choice can run on
 * any given map.
 */
#include "ZorurAza/Capture/SystemLocale.h"

#include <cstdlib>

namespace ZorurAza {

std::optional<std::string> SystemLocale::languageCode() const {
    std::string_view text = identifier;
    const auto end = text.find_first_of("_-.@");
    // Without a separator, end is npos and the whole identifier is taken.
    const std::string_view code = text.substr(0, end);
    // Length alone rules out "C" (1) and "POSIX" (5).
    if (code.size() < 2 || code.size() > 3) return std::nullopt;
    for (char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    }
    if (code == "und" || code == "UND") return std::nullopt;
    return std::string(code);
}

SystemLocale SystemLocale::fromEnvironment(const std::map<std::string, std::string>& environment) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto found = environment.find(name);
        if (found != environment.end() && !found->second.empty()) return {found->second};
    }
    return {"C"};
}

SystemLocale SystemLocale::current() {
    std::map<std::string, std::string> environment;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name)) environment[name] = value;
    }
    return fromEnvironment(environment);
}

}  // namespace ZorurAza
