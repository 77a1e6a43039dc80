// The stand-ins that tests start end with the process that started them, so
// a test that crashes leaves nothing running.
#include "Platform/Files/UniqueFd.h"
#include "Platform/Process/Spawner.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

// One line from `fd`, waiting at most `limit`; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd poller{fd, POLLIN, 0};
        if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

// Waits until the process `pid` (not our child) has ended; false when
// `limit` passes first.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    Platform::UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!handle) return true;  // already gone
    pollfd poller{handle.get(), POLLIN, 0};
    return ::poll(&poller, 1, static_cast<int>(limit.count())) == 1;
}

struct StandIn {
    const char* name;
    std::vector<std::string> command;
    // Written to the stand-in; its answer line tells it runs its own code.
    std::string request;
};

TEST(StandinLifetime, AStandInEndsWhenTheProcessThatStartedItDies) {
    const StandIn standIns[] = {
        {"server", {TAVO_NOTES_SERVER, "--port", "0"}, ""},
        {"core", {TAVO_HELPER_CORE}, R"({"id": 1, "op": "no-such-op"})"},
    };
    for (const auto& standIn : standIns) {
        SCOPED_TRACE(standIn.name);
        Platform::LaunchOptions launch;
        launch.executable = DYING_PARENT;
        launch.arguments = standIn.command;
        Platform::detail::ChildPipes pipes;
        const pid_t parent = Platform::detail::spawnChild(launch, Platform::detail::ChildErrors::piped, pipes);
        const std::string pidLine = readLine(pipes.output.get(), std::chrono::seconds(30));
        ASSERT_FALSE(pidLine.empty());
        const pid_t standInPid = std::stoi(pidLine);
        if (!standIn.request.empty()) {
            const std::string line = standIn.request + "\n";
            ASSERT_EQ(::write(pipes.input.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        // The server's port, or the core's answer: either is said after
        // start-up, so the stand-in has asked to end with its parent.
        EXPECT_FALSE(readLine(pipes.errors.get(), std::chrono::seconds(30)).empty());

        // The parent dies as a crashing test would; the stand-in's input
        // stays open here, so only the parent's end can end it.
        ::kill(parent, SIGKILL);
        Platform::detail::reapChild(parent);
        const bool ended = endsWithin(standInPid, std::chrono::seconds(30));
        EXPECT_TRUE(ended);
        if (!ended) ::kill(standInPid, SIGKILL);
    }
}

}  // namespace
