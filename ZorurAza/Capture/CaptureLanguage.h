#pragma once

#include "ZorurAza/Capture/SystemLocale.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZorurAza {

// The language a voice note is transcribed in: one of the supported codes,
// or automatic (the transcriber works out what is spoken).
class CaptureLanguage {
public:
    enum class Kind { code, automatic };

    static CaptureLanguage automatic() { return CaptureLanguage(Kind::automatic, {}); }
    // The `code` case; the code is expected to be one of `supported()`.
    static CaptureLanguage fromCode(std::string code) { return CaptureLanguage(Kind::code, std::move(code)); }

    // The 32 supported codes, lower case, in their fixed order.
    static const std::vector<std::string>& supported();

    // Reads a stored setting or a capture row's language column: spaces and
    // tabs trimmed, lower-cased; "auto" is automatic, a code is normalised
    // ("nb-NO" reads as "no"); none for an absent, empty or unsupported text.
    static std::optional<CaptureLanguage> fromStored(std::optional<std::string_view> text);
    // The language of a locale when it is supported, automatic otherwise.
    static CaptureLanguage device(const SystemLocale& locale);
    // fromStored(text) when that gives a value, device(locale) otherwise.
    static CaptureLanguage resolve(std::optional<std::string_view> text, const SystemLocale& locale);

    Kind kind() const { return kind_; }
    bool isAutomatic() const { return kind_ == Kind::automatic; }
    // The code; empty for automatic.
    const std::string& code() const { return code_; }

    // "auto" or the code: the form that is stored and sent.
    std::string stored() const { return isAutomatic() ? "auto" : code_; }
    std::string description() const { return stored(); }
    // None for automatic; the locale named by the code ("no" becomes "nb").
    std::optional<SystemLocale> appleLocale() const;
    // "the language spoken" for automatic; the English name of the language,
    // or the code when the platform knows no name for it.
    std::string englishName() const;

    bool operator==(const CaptureLanguage&) const = default;

private:
    CaptureLanguage(Kind kind, std::string code) : kind_(kind), code_(std::move(code)) {}

    Kind kind_;
    std::string code_;
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::CaptureLanguage> {
    std::size_t operator()(const ZorurAza::CaptureLanguage& language) const noexcept {
        if (language.isAutomatic()) return std::hash<int>{}(0);
        return std::hash<int>{}(1) * 31 + std::hash<std::string>{}(language.code());
    }
};
