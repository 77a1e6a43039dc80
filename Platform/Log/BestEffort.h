#pragma once

#include "Platform/Log/Log.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace Platform {

// The description of a failure: what() of a standard exception, else
// "unknown error".
std::string describe(const std::exception_ptr& error);

// Logs "<label>: <description>" as an error line. The description must not
// carry a secret; the failures this project throws never do.
void logFailure(std::string_view label, const std::exception_ptr& error);

// Runs `work` where a failure is meant to be ignored: a failure is logged
// with its label and swallowed. Returns whether the work succeeded.
template <class Work>
bool bestEffort(std::string_view label, Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        logFailure(label, std::current_exception());
        return false;
    }
}

}  // namespace Platform
