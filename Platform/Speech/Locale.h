#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Platform {

// A locale named by its identifier, as given ("de-CH", "en_US", "fr").
// Only the parts the speech code reads are parsed: the language and region.
class Locale {
public:
    Locale() = default;
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }
    // The lower-cased language subtag when the identifier starts with two or
    // three letters; none otherwise.
    std::optional<std::string> languageCode() const;
    // The upper-cased region subtag (two letters or three digits) after the
    // language and an optional script; none when there is none.
    std::optional<std::string> regionCode() const;

    // The region of the process's locale (LC_ALL, LC_MESSAGES, LANG, the
    // first one set); none for C and POSIX or when nothing names a region.
    static std::optional<std::string> currentRegion();

    // The person's languages in order of preference, as identifiers such as
    // "en-GB": the colon-separated LANGUAGE list, else the locale of LC_ALL,
    // LC_MESSAGES or LANG (the first one set); C and POSIX name none.
    static std::vector<std::string> preferredLanguages();

    friend bool operator==(const Locale&, const Locale&) = default;

private:
    std::string identifier_;
};

}  // namespace Platform
