#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Process/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// The stand-in portal (standins/portal) on the test's session bus, started
// with `arguments`; its lines are read on the executor's turns.
class PortalProcess {
public:
    PortalProcess(Platform::ManualExecutor& executor, std::vector<std::string> arguments);
    ~PortalProcess();
    PortalProcess(const PortalProcess&) = delete;
    PortalProcess& operator=(const PortalProcess&) = delete;

    // Runs the executor until the portal has said `line` (since the last
    // such wait); false when it did not within the limit.
    bool waitFor(const std::string& line);
    void send(const std::string& command);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    Platform::ManualExecutor& executor_;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;
    std::unique_ptr<Platform::ChildProcess> child_;
};

}  // namespace TestSupport
