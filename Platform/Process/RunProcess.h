#pragma once

#include "Platform/Process/LaunchOptions.h"

#include <functional>
#include <istream>
#include <stop_token>
#include <string>
#include <string_view>

namespace Platform {

struct ProcessResult {
    ExitStatus status;
    std::string output;  // all of the child's standard output
    std::string errors;  // all of its standard error
};

// Runs a child to its end on the calling thread (blocking): `input` is
// written to its standard input, which is then closed, while its output and
// errors are collected. A stop request kills the child (SIGKILL) and the call
// then still returns its result. Throws std::system_error when the child
// cannot be started.
ProcessResult runProcess(const LaunchOptions& options, std::string_view input = {}, std::stop_token stop = {});

// The same, but the child's standard output is not collected: `readOutput`
// reads it from the stream as it arrives (its end is the child's closing it),
// so a large answer need not be held whole. While it reads, the input is
// written and the errors collected as above; what it leaves unread is read
// and dropped. The result's `output` stays empty. An exception from
// `readOutput` kills the child and passes on.
ProcessResult runProcess(const LaunchOptions& options, std::string_view input, std::stop_token stop,
                         const std::function<void(std::istream& output)>& readOutput);

}  // namespace Platform
