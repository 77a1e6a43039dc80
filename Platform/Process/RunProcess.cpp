#include "Platform/Process/RunProcess.h"

#include "Platform/Process/Spawner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

ProcessResult runProcess(const LaunchOptions& options, std::string_view input, std::stop_token stop) {
    detail::ChildPipes pipes;
    const pid_t pid = detail::spawnChild(options, detail::ChildErrors::piped, pipes);
    ::fcntl(pipes.input.get(), F_SETFL, ::fcntl(pipes.input.get(), F_GETFL) | O_NONBLOCK);
    if (input.empty()) pipes.input.reset();

    ProcessResult result;
    std::size_t written = 0;
    bool killed = false;
    char buffer[65536];
    while (pipes.output || pipes.errors) {
        if (stop.stop_requested() && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
            pipes.input.reset();
        }
        pollfd fds[3];
        int count = 0;
        auto watch = [&](const UniqueFd& fd, short events) {
            fds[count++] = {fd ? fd.get() : -1, events, 0};  // poll skips negative descriptors
        };
        watch(pipes.output, POLLIN);
        watch(pipes.errors, POLLIN);
        watch(pipes.input, POLLOUT);
        // Wake now and then to see a stop request.
        if (::poll(fds, count, stop.stop_possible() ? 100 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](detail::ChildPipes& all, UniqueFd& fd, short revents, std::string& into) {
            (void)all;
            if (!fd || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
            auto got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0)
                into.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                fd.reset();
        };
        drain(pipes, pipes.output, fds[0].revents, result.output);
        drain(pipes, pipes.errors, fds[1].revents, result.errors);
        if (pipes.input && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            auto sent = ::write(pipes.input.get(), input.data() + written, input.size() - written);
            if (sent > 0) written += static_cast<std::size_t>(sent);
            if ((sent < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) pipes.input.reset();
        }
    }
    pipes.input.reset();
    result.status = detail::reapChild(pid);
    return result;
}

}  // namespace Platform
