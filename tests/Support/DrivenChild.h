#pragma once

#include "Platform/Process/LaunchOptions.h"
#include "Platform/Process/Spawner.h"

#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// A child driver process whose output a crash test reads line by line; it
// is ended with SIGKILL when still running at its end.
class DrivenChild {
public:
    DrivenChild(const std::string& executable, std::vector<std::string> arguments,
                std::vector<std::pair<std::string, std::string>> environment = {});
    ~DrivenChild();
    DrivenChild(const DrivenChild&) = delete;
    DrivenChild& operator=(const DrivenChild&) = delete;

    // Reads the child's output until it holds `line`; false at its end.
    bool waitForLine(const std::string& line);
    Platform::ExitStatus kill();
    // Waits for the child to end.
    Platform::ExitStatus finish();

private:
    Platform::detail::ChildPipes pipes_;
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace TestSupport
