#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-12-17T09:25:17.123Z": UTC, three fractional digits (milliseconds).
std::string formatIso8601(SystemTime time);
// "2026-12-17T09:25:17Z": UTC, whole seconds (the time rounded down).
std::string formatIso8601Seconds(SystemTime time);

// Whether the text must have fractional seconds, may have them, or must not.
enum class FractionalSeconds { required, optional, refused };

// Reads an internet date and time (RFC 3339): date "T" time, fractional
// seconds of 1 to 9 digits, then "Z" or an offset "+hh:mm" / "-hh:mm".
// Fractions below a microsecond are dropped. None for anything else, and
// for a time the system clock cannot hold.
std::optional<SystemTime> parseIso8601(std::string_view text, FractionalSeconds fraction = FractionalSeconds::required);

}  // namespace Platform
