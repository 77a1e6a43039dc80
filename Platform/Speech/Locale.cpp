/*
 * Splits locale identifiers into subtags and reads the process's locale variables. The language
 * and region readers each split the identifier afresh and both demand a valid language first, so
 * "C" or "POSIX" yields neither. The environment readers pass raw variable values through a
 * Locale, which drops encodings and modifiers and evens out case before languages are compared.
 */
#include "Platform/Speech/Locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace Platform {
namespace {

// The identifier's subtags, without an encoding (".UTF-8") or modifier ("@euro").
std::vector<std::string> subtags(std::string_view identifier) {
    identifier = identifier.substr(0, identifier.find_first_of(".@"));
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The inclusive bound runs the loop even for an empty identifier, so callers may take front()
    // unchecked. "en_US" gives "en" and "US"; a trailing dash gives a last, empty part.
    while (start <= identifier.size()) {
        auto end = identifier.find_first_of("-_", start);
        if (end == std::string_view::npos) end = identifier.size();
        parts.emplace_back(identifier.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool allOf(const std::string& text, int (*test)(int)) {
    // Taking each char as unsigned keeps bytes above 127 from reaching the ctype test as negative
    // values, which is undefined.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](unsigned char c) { return test(c) != 0; });
}

bool isLanguage(const std::string& part) { return (part.size() == 2 || part.size() == 3) && allOf(part, std::isalpha); }

}  // namespace

std::optional<std::string> Locale::languageCode() const {
    auto parts = subtags(identifier_);
    if (!isLanguage(parts.front())) return std::nullopt;
    std::string code = parts.front();
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    return code;
}

std::optional<std::string> Locale::regionCode() const {
    auto parts = subtags(identifier_);
    if (!isLanguage(parts.front())) return std::nullopt;
    std::size_t at = 1;
    // "zh-Hans-CN" moves on to index 2 and finds CN, while "zh-CN" stays at 1.
    if (at < parts.size() && parts[at].size() == 4 && allOf(parts[at], std::isalpha)) ++at;  // script
    if (at >= parts.size()) return std::nullopt;
    std::string region = parts[at];
    if ((region.size() == 2 && allOf(region, std::isalpha)) || (region.size() == 3 && allOf(region, std::isdigit))) {
        std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
        return region;
    }
    return std::nullopt;
}

std::optional<std::string> Locale::currentRegion() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first non-empty variable decides even when it names no region: LC_ALL=C hides
        // LANG=en_US.
        if (value != nullptr && *value != '\0') return Locale(value).regionCode();
    }
    return std::nullopt;
}

std::vector<std::string> Locale::preferredLanguages() {
    auto asIdentifier = [](std::string_view entry) -> std::optional<std::string> {
        Locale locale{std::string(entry)};
        auto language = locale.languageCode();
        if (!language) return std::nullopt;
        auto region = locale.regionCode();
        // Scripts are lost here: "zh-Hans-CN" becomes "zh-CN", and "de_CH.UTF-8" becomes "de-CH".
        return region ? *language + "-" + *region : *language;
    };
    std::vector<std::string> languages;
    auto add = [&](std::string_view entry) {
        auto identifier = asIdentifier(entry);
        // A repeated language keeps its first, most preferred place.
        if (identifier && std::find(languages.begin(), languages.end(), *identifier) == languages.end()) {
            languages.push_back(*identifier);
        }
    };
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // LANGUAGE counts only beside a real locale, as gettext reads it.
    const char* list = std::getenv("LANGUAGE");
    if (list != nullptr && !locale.empty() && asIdentifier(locale)) {
        std::string_view rest = list;
        while (!rest.empty()) {
            auto end = rest.find(':');
            add(rest.substr(0, end));
            // Must stop here after the last entry: npos + 1 wraps to 0, so nothing would be
            // removed and the loop would not end.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    // Also reached when LANGUAGE was read but held no usable entry.
    if (languages.empty() && !locale.empty()) add(locale);
    return languages;
}

}  // namespace Platform
