#pragma once

// Outside programs the tests compare with or make fixtures by (sox,
// espeak-ng, openssl...), started with an argument vector: no shell reads
// the file names.

#include "Platform/Process/RunProcess.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// The program `name` as found on PATH (a name holding a slash is taken as
// it is); throws std::runtime_error when there is none.
std::filesystem::path findTool(const std::string& name);

// Runs `command` (the program's name, then its arguments) to its end with
// `input` on its standard input, and gives how it ended and what it printed.
Platform::ProcessResult runTool(const std::vector<std::string>& command, std::string_view input = {});

// As runTool, but throws std::runtime_error naming the command and its
// errors unless it exits with 0; gives its standard output.
std::string runToolOrThrow(const std::vector<std::string>& command, std::string_view input = {});

// True when `command` runs and exits with 0.
bool toolSucceeds(const std::vector<std::string>& command, std::string_view input = {});

}  // namespace TestSupport
