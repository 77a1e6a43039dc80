#pragma once

#include <exception>

namespace Platform {

// Thrown out of a wait that was cancelled: an await in a task (sleepFor,
// Completion, join, checkCancellation) or a synchronous call whose
// std::stop_token was asked to stop.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace Platform
