#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// What to start: the executable (a full path, not looked up in PATH), its
// arguments (without the program name), and variables added to or replacing
// those of the parent's environment, which the child otherwise inherits.
struct LaunchOptions {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    std::optional<std::filesystem::path> workingDirectory;
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    int pid = 0;
    bool signalled = false;
    int code = 0;  // exit code, or the signal number when signalled
    bool succeeded() const { return !signalled && code == 0; }
};

}  // namespace Platform
