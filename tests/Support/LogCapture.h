#pragma once

#include "Platform/Log/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

// Collects every line logged while it lives, in place of the system log.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Whether some line contains `text`.
    bool contains(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Platform::LogSink previous_;
};

}  // namespace TestSupport
