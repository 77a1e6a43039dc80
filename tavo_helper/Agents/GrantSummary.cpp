/*
 * Words a grant as one line of text. summary joins the scopes, the private notes part and the last
 * use; lastUsedText words the age and hands 30 days or more to longDate. longDate asks ICU for the
 * locale's own pattern and formats with it, with utf16 and utf8 converting at either end. An ICU
 * failure there gives an empty string, not an exception.
 */
#include "tavo_helper/Agents/GrantSummary.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace tavo_helper {

namespace {

// Exactly 1 drops the s: 1 gives "1 minute ago", 2 gives "2 minutes ago".
std::string counted(long long count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s") + " ago";
}

// The result ends in a NUL that counts towards its size, because longDate passes the text to ICU
// with length -1. Text that cannot be converted gives just that NUL.
std::vector<UChar> utf16(std::string_view text) {
    // One UTF-8 byte never yields more than one UTF-16 unit, so the byte count plus the NUL is
    // enough.
    std::vector<UChar> out(text.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                  &status);
    if (U_FAILURE(status)) return {0};
    out.resize(static_cast<std::size_t>(length) + 1);
    return out;
}

std::string utf8(const UChar* text, int32_t length) {
    // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
    // units.
    std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, text, length, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
}

struct PatternGeneratorClose {
    void operator()(UDateTimePatternGenerator* generator) const { udatpg_close(generator); }
};
struct DateFormatClose {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

}  // namespace

std::string longDate(Platform::SystemTime time, std::string_view locale, std::string_view zone) {
    const std::string localeID(locale);
    // A null locale, and further down a null zone, makes ICU use its default.
    const char* chosen = localeID.empty() ? nullptr : localeID.c_str();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateTimePatternGenerator, PatternGeneratorClose> generator(udatpg_open(chosen, &status));
    if (U_FAILURE(status)) return {};
    // Day, month in full and year, in whatever order the locale writes them.
    const auto skeleton = utf16("dMMMMy");
    // A pattern too long for this buffer counts as an ICU failure, so the result is empty and not
    // cut off.
    std::array<UChar, 128> pattern{};
    const auto patternLength = udatpg_getBestPattern(generator.get(), skeleton.data(), -1, pattern.data(),
                                                     static_cast<int32_t>(pattern.size()), &status);
    if (U_FAILURE(status)) return {};
    const auto zoneText = utf16(zone);
    std::unique_ptr<UDateFormat, DateFormatClose> format(udat_open(UDAT_PATTERN, UDAT_PATTERN, chosen,
                                                                   zone.empty() ? nullptr : zoneText.data(), -1,
                                                                   pattern.data(), patternLength, &status));
    if (U_FAILURE(status)) return {};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::array<UChar, 256> text{};
    const auto length = udat_format(format.get(), static_cast<UDate>(millis), text.data(),
                                    static_cast<int32_t>(text.size()), nullptr, &status);
    if (U_FAILURE(status)) return {};
    return utf8(text.data(), length);
}

std::string lastUsedText(Platform::SystemTime lastUsed, Platform::SystemTime now) {
    // Cut to whole minutes, so 59 seconds give 0, and a lastUsed later than now gives 0 or less;
    // both read "just now".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - lastUsed).count();
    if (minutes <= 0) return "just now";
    if (minutes < 60) return counted(minutes, "minute");
    // 1440 minutes are a day and 43200 are 30 days. The divisions round down, so 119 minutes read
    // "1 hour ago".
    if (minutes < 1440) return counted(minutes / 60, "hour");
    if (minutes < 43200) return counted(minutes / 1440, "day");
    return "on " + longDate(lastUsed);
}

std::string summary(const AgentGrant& grant, Platform::SystemTime now) {
    std::string line;
    const auto& scopes = grant.scopes;
    if (scopes.empty()) {
        line = "no access";
    } else {
        for (std::size_t i = 0; i < scopes.size(); ++i) {
            // Two scopes come out as "a and b", three as "a, b and c".
            if (i > 0) line += i + 1 == scopes.size() ? " and " : ", ";
            line += rawText(scopes[i]);
        }
        // Scope names are ASCII.
        if (line[0] >= 'a' && line[0] <= 'z') line[0] = static_cast<char>(line[0] - 'a' + 'A');
    }
    line += grant.privateNotes ? " \u00b7 private notes included" : " \u00b7 private notes left out";
    line += " \u00b7 ";
    line += grant.lastUsedAt ? "last used " + lastUsedText(*grant.lastUsedAt, now) : "not used yet";
    return line;
}

}  // namespace tavo_helper
