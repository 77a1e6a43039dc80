#include "Platform/Log/BestEffort.h"

#include <cstdio>

namespace Platform {

std::string describe(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        // Anything that is not a standard exception has no description to give.
        return "unknown error";
    }
}

void logFailure(std::string_view label, const std::exception_ptr& error) {
    std::string line(label);
    line += ": ";
    line += describe(error);
    // Logging must not throw out of the best-effort path it serves.
    try {
        log(LogLevel::error, line);
    } catch (const std::exception&) {
        std::fputs("logging failed\n", stderr);
    }
}

}  // namespace Platform
