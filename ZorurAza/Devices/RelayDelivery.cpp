/*
 * Polls a condition until it clears, the time runs out or a stop is requested. The clock and sleep
 * are passed in, so the loop itself touches no real time.
 */
#include "ZorurAza/Devices/RelayDelivery.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ZorurAza {
namespace {

std::chrono::system_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(value));
}

}  // namespace

RelayDelivery::Clock RelayDelivery::Clock::system() {
    return {[] { return std::chrono::system_clock::now(); },
            [](double value, std::stop_token stop) {
                std::mutex lock;
                std::condition_variable_any never;
                std::unique_lock guard(lock);
                // The predicate is constantly false, so spurious wakeups do not end the sleep;
                // only the timeout or a stop request does.
                never.wait_for(guard, stop, seconds(value), [] { return false; });
            }};
}

bool RelayDelivery::wait(double limit, double step, const std::function<bool()>& pending, const Clock& clock,
                         std::stop_token stop) {
    const auto deadline = clock.now() + seconds(limit);
    if (!pending()) return true;
    for (;;) {
        // The deadline is not checked during a sleep, so the wait can overrun by about one step:
        // limit 1 and step 0.4 test at 0, 0.4, 0.8 and 1.2.
        if (clock.now() >= deadline || stop.stop_requested()) return false;
        clock.sleep(step, stop);
        if (!pending()) return true;
    }
}

}  // namespace ZorurAza
