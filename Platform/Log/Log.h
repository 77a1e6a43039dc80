#pragma once

#include <functional>
#include <string_view>

namespace Platform {

enum class LogLevel { debug, info, error };

// Writes one line to the system log (syslog) and to standard error. Lines
// must never carry a secret: a token, a key, a code or a phrase.
void log(LogLevel level, std::string_view line);

// Where lines go instead of the system log while a sink is set; tests set one
// to read what was logged. Returns the sink it replaced. Set it before other
// threads log and restore it after they stop.
using LogSink = std::function<void(LogLevel, std::string_view)>;
LogSink setLogSink(LogSink sink);

}  // namespace Platform
