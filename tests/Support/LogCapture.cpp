/*
 * Swaps the process-wide log sink for one that stores lines under a lock, as logging and reading
 * may happen on different threads.
 */
#include "tests/Support/LogCapture.h"

#include <algorithm>

namespace TestSupport {

LogCapture::LogCapture() {
    previous_ = Platform::setLogSink([this](Platform::LogLevel, std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

// Puts the earlier sink back, so nested captures must end in reverse order.
LogCapture::~LogCapture() { Platform::setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace TestSupport
