#pragma once

#include "Platform/Text/Iso8601.h"

#include <cstdint>

namespace ZorurAzaMail {

// Messages keeps its dates against 2001-01-01 00:00:00 UTC.
inline constexpr std::int64_t referenceDateUnixSeconds = 978307200;

// `time` as seconds since the reference date.
double secondsSinceReferenceDate(Platform::SystemTime time);

// A value truncated toward zero to 64 bits; a value beyond the range gives
// the nearest end of it and NaN gives 0, where a plain cast is undefined.
std::int64_t truncatedToInt64(double value);

// A stored Messages date: below 10,000,000,001 it counts seconds since the
// reference date, above it nanoseconds. Dates beyond what a SystemTime holds
// give its nearest end.
Platform::SystemTime messagesDate(std::int64_t stored);

}  // namespace ZorurAzaMail
