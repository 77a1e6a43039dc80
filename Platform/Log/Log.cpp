/*
 * Hands each line to the sink if one is set, otherwise to both syslog and standard error. The sink
 * and its mutex are function-local statics, so they exist by their first use, even during static
 * initialization.
 */
#include "Platform/Log/Log.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace Platform {

namespace {

// The one sink of the process, as syslog itself is one per process.
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

int priority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return LOG_DEBUG;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::error:
            return LOG_ERR;
    }
    return LOG_INFO;
}

}  // namespace

void log(LogLevel level, std::string_view line) {
    {
        std::lock_guard lock(sinkMutex());
        if (currentSink()) {
            // Runs with the mutex held, so a sink must not call log or setLogSink itself.
            currentSink()(level, line);
            return;
        }
    }
    // The C functions need a terminated string, which a string_view need not be.
    std::string text(line);
    syslog(LOG_USER | priority(level), "%s", text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

}  // namespace Platform
