#pragma once

#include <chrono>
#include <optional>

namespace Platform {

// The point `seconds` after `start` on the clock of `TimePoint`; none when
// that lies beyond what the clock can count (a plain conversion would
// overflow into the past and end the wait at once): a wait that long is a
// wait for ever. A time that is not a positive number gives `start` itself.
template <class TimePoint>
std::optional<TimePoint> deadlineAfter(TimePoint start, double seconds) {
    using Duration = typename TimePoint::duration;
    if (!(seconds > 0)) return start;
    const double room = std::chrono::duration<double>(TimePoint::max() - start).count();
    // Half the room, so rounding to the clock's ticks cannot step past it.
    if (seconds >= room / 2) return std::nullopt;
    return start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace Platform
