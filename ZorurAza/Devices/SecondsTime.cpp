/*
 * Writes times as UTC text to the whole second and reads such text back.
 */
#include "ZorurAza/Devices/SecondsTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ZorurAza {

std::string formatSecondsIso8601(Platform::SystemTime time) {
    // Floor goes towards the past before 1970 too: half a second before the epoch becomes
    // 1969-12-31T23:59:59Z.
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::optional<Platform::SystemTime> parseSecondsIso8601(std::string_view text) {
    // The parser below also takes fractions, so either separator is refused first.
    if (text.find('.') != std::string_view::npos || text.find(',') != std::string_view::npos) return std::nullopt;
    return Platform::parseIso8601(text, Platform::FractionalSeconds::optional);
}

}  // namespace ZorurAza
