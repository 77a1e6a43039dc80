#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza {

// A system locale as this platform names it: an identifier such as "fr_CA",
// "en_US.UTF-8" or "zh-Hans-CN".
struct SystemLocale {
    std::string identifier;

    // The leading language code ("fr" of "fr_CA.UTF-8"), as written; none for
    // the C and POSIX locales, "und" and anything that does not start with a
    // 2- or 3-letter code.
    std::optional<std::string> languageCode() const;

    // The locale that names messages: LC_ALL, else LC_MESSAGES, else LANG,
    // the first that is set and not empty; "C" when none is.
    static SystemLocale fromEnvironment(const std::map<std::string, std::string>& environment);
    static SystemLocale current();

    bool operator==(const SystemLocale&) const = default;
};

}  // namespace ZorurAza
