/*
 * Turns stored settings and device locales into one of the supported codes or automatic, and turns
 * codes back into locales and English names. Text is lower-cased, then cut to its first piece,
 * then checked against the list; that order matters because the later steps compare lower-case
 * text only. Norwegian is "no" in this class but "nb" towards the system and ICU, so `normalise`
 * and `systemCode` must change together.
 */
#include "ZorurAza/Capture/CaptureLanguage.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>

namespace ZorurAza {
namespace {

// Changes only A to Z, whatever the process locale; the bytes of non-ASCII characters pass through
// untouched.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return lower;
}

// First piece between "-" and "_" separators (the whole text when it holds
// nothing else); Norwegian Bokmål and Nynorsk are both "no" here.
std::string normalise(std::string_view text) {
    std::string_view piece = text;
    std::size_t start = 0;
    // Leading separators are skipped, so "_en" gives "en". Text made only of separators stays
    // whole and later fails the support check.
    while (start < text.size() && (text[start] == '-' || text[start] == '_'))
        ++start;
    if (start < text.size()) {
        const auto end = text.find_first_of("-_", start);
        piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    }
    if (piece == "nb" || piece == "nn") return "no";
    return std::string(piece);
}

bool isSupported(std::string_view code) {
    const auto& codes = CaptureLanguage::supported();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string systemCode(const std::string& code) { return code == "no" ? "nb" : code; }

}  // namespace

const std::vector<std::string>& CaptureLanguage::supported() {
    static const std::vector<std::string> codes{"ar", "ca", "cs", "da", "de", "el", "en", "es", "fi", "fr", "he",
                                                "hi", "hr", "hu", "id", "it", "ja", "ko", "ms", "nl", "no", "pl",
                                                "pt", "ro", "ru", "sk", "sv", "th", "tr", "uk", "vi", "zh"};
    return codes;
}

// For example " NB-no" with a trailing tab is trimmed to "NB-no", lowered to "nb-no", cut to "nb"
// and read as "no".
std::optional<CaptureLanguage> CaptureLanguage::fromStored(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = *text;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.remove_suffix(1);
    const std::string lower = lowerAscii(trimmed);
    if (lower.empty()) return std::nullopt;
    // Must precede the support check, because "auto" is not in the list and would be rejected
    // there.
    if (lower == "auto") return automatic();
    std::string code = normalise(lower);
    if (!isSupported(code)) return std::nullopt;
    return fromCode(std::move(code));
}

CaptureLanguage CaptureLanguage::device(const SystemLocale& locale) {
    const auto language = locale.languageCode();
    if (!language) return automatic();
    std::string code = normalise(lowerAscii(*language));
    if (!isSupported(code)) return automatic();
    return fromCode(std::move(code));
}

CaptureLanguage CaptureLanguage::resolve(std::optional<std::string_view> text, const SystemLocale& locale) {
    // A stored "auto" counts as a value, so it wins over the device's language.
    if (auto stored = fromStored(text)) return *stored;
    return device(locale);
}

std::optional<SystemLocale> CaptureLanguage::appleLocale() const {
    if (isAutomatic()) return std::nullopt;
    return SystemLocale{systemCode(code_)};
}

std::string CaptureLanguage::englishName() const {
    if (isAutomatic()) return "the language spoken";
    const std::string locale = systemCode(code_);
    std::array<UChar, 128> name{};
    UErrorCode status = U_ZERO_ERROR;
    // A name too long for the buffer sets a failure status, and the code is returned instead.
    const int32_t length = uloc_getDisplayLanguage(locale.c_str(), "en", name.data(), name.size(), &status);
    // ICU hands the code back, with a warning, when it has no name for it.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) return code_;
    // Large enough for any name that fits above: 128 UTF-16 units take at most 384 bytes in UTF-8.
    std::array<char, 512> utf8{};
    int32_t utf8Length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), utf8.size(), &utf8Length, name.data(), length, &status);
    if (U_FAILURE(status) || utf8Length <= 0) return code_;
    std::string text(utf8.data(), static_cast<std::size_t>(utf8Length));
    // Compared with the locale that was asked for, so Norwegian without a name comes back as "no",
    // not "nb".
    if (text == locale) return code_;
    return text;
}

}  // namespace ZorurAza
