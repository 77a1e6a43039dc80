#include "ZorurAzaMail/ReferenceDate.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace ZorurAzaMail {
namespace {

using namespace std::chrono;

constexpr std::int64_t secondsThreshold = 10'000'000'001;

// The span `count` units after the reference date, clamped to what a
// SystemTime holds; both are counted in the clock's own ticks.
template <class Unit>
Platform::SystemTime afterReference(std::int64_t count) {
    using Tick = Platform::SystemTime::duration;
    const auto reference = Platform::SystemTime(duration_cast<Tick>(seconds(referenceDateUnixSeconds)));
    constexpr std::int64_t perUnit = duration_cast<Tick>(Unit(1)).count();
    // The reference lies after the clock's zero, so counts at or above the
    // clock's own lowest one cannot fall below it once the reference is added.
    const std::int64_t lowest = Platform::SystemTime::min().time_since_epoch().count() / perUnit;
    const std::int64_t highest = (Platform::SystemTime::max() - reference).count() / perUnit;
    if (count > highest) return Platform::SystemTime::max();
    if (count < lowest) return Platform::SystemTime::min();
    return reference + duration_cast<Tick>(Unit(count));
}

}  // namespace

double secondsSinceReferenceDate(Platform::SystemTime time) {
    const auto sinceUnix = duration<double>(time.time_since_epoch()).count();
    return sinceUnix - static_cast<double>(referenceDateUnixSeconds);
}

std::int64_t truncatedToInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double; every double below it converts.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

Platform::SystemTime messagesDate(std::int64_t stored) {
    if (stored < secondsThreshold) return afterReference<seconds>(stored);
    return afterReference<nanoseconds>(stored);
}

}  // namespace ZorurAzaMail
