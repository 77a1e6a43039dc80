#pragma once

#include "Platform/Text/Iso8601.h"

#include <functional>
#include <stop_token>

namespace ZorurAza {

// A bounded polling wait until a condition given by the host clears.
struct RelayDelivery {
    static constexpr double defaultLimit = 10;

    // The clock and the sleep the wait uses; the system's by default.
    struct Clock {
        std::function<Platform::SystemTime()> now;
        std::function<void(double seconds, std::stop_token stop)> sleep;
        static Clock system();
    };

    // True exactly when `pending` turned false before the deadline was seen:
    // it is tested at once and after every sleep of `step` seconds, the
    // deadline before every sleep. `limit` and `step` are finite and not
    // negative. A stop request ends the wait (false unless it cleared).
    static bool wait(double limit, double step, const std::function<bool()>& pending,
                     const Clock& clock = Clock::system(), std::stop_token stop = {});
};

}  // namespace ZorurAza
