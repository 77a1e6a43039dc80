/*
 * Starts a child process and reads its output through a pipe until an awaited line appears, so
 * that a test can kill it at a known point. Both ways of ending it go through finish(), which
 * reaps the child and clears the pid that the destructor looks at.
 */
#include "tests/Support/DrivenChild.h"

#include <signal.h>
#include <unistd.h>
#include <cerrno>

namespace TestSupport {

DrivenChild::DrivenChild(const std::string& executable, std::vector<std::string> arguments,
                         std::vector<std::pair<std::string, std::string>> environment) {
    Platform::LaunchOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    pid_ = Platform::detail::spawnChild(options, Platform::detail::ChildErrors::inherited, pipes_);
}

DrivenChild::~DrivenChild() {
    if (pid_ > 0) kill();
}

bool DrivenChild::waitForLine(const std::string& line) {
    // Searches everything read so far, so a line that arrived along with an earlier one is found
    // without another read.
    while (output_.find(line + "\n") == std::string::npos) {
        char buffer[256];
        const ssize_t n = ::read(pipes_.output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

Platform::ExitStatus DrivenChild::kill() {
    ::kill(pid_, SIGKILL);
    return finish();
}

Platform::ExitStatus DrivenChild::finish() {
    auto status = Platform::detail::reapChild(pid_);
    pid_ = -1;
    return status;
}

}  // namespace TestSupport
