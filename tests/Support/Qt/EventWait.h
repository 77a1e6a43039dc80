#pragma once

#include <chrono>
#include <functional>

namespace TestSupport {

// Runs the Qt event loop until `done` answers true or `limit` has passed;
// gives `done`'s last answer. Waits on events, never a fixed sleep.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace TestSupport
