#include "Platform/Process/RunProcess.h"

#include "Platform/Process/Spawner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <streambuf>

namespace Platform {

namespace {

// A started child whose standard output is read on demand, while its input is
// written and its errors collected in the same poll loop (a child blocked on
// a full error pipe would otherwise never end its output).
class ChildPump {
public:
    ChildPump(const LaunchOptions& options, std::string_view input, std::stop_token stop)
        : input_(input), stop_(std::move(stop)) {
        pid_ = detail::spawnChild(options, detail::ChildErrors::piped, pipes_);
        ::fcntl(pipes_.input.get(), F_SETFL, ::fcntl(pipes_.input.get(), F_GETFL) | O_NONBLOCK);
        if (input_.empty()) pipes_.input.reset();
    }
    ~ChildPump() {
        if (pid_ <= 0) return;
        // Left before its end (the reader threw): the child is not waited for.
        ::kill(pid_, SIGKILL);
        pipes_ = {};
        detail::reapChild(pid_);
    }
    ChildPump(const ChildPump&) = delete;
    ChildPump& operator=(const ChildPump&) = delete;

    // The next piece of standard output, at most `size` bytes; 0 at its end.
    std::size_t readOutput(char* into, std::size_t size) {
        while (pipes_.output) {
            const auto got = step(into, size);
            if (got > 0) return got;
        }
        return 0;
    }

    // Reads what is left (output dropped), closes the input and reaps.
    ProcessResult finish() {
        std::array<char, 65536> scratch;
        while (pipes_.output || pipes_.errors)
            step(scratch.data(), scratch.size());
        pipes_.input.reset();
        ProcessResult result;
        result.status = detail::reapChild(pid_);
        pid_ = 0;
        result.errors = std::move(errors_);
        return result;
    }

private:
    // One poll: errors collected, input written, output read into `into`.
    std::size_t step(char* into, std::size_t size) {
        if (stop_.stop_requested() && !killed_) {
            ::kill(pid_, SIGKILL);
            killed_ = true;
            pipes_.input.reset();
        }
        pollfd fds[3];
        int count = 0;
        auto watch = [&](const UniqueFd& fd, short events) {
            fds[count++] = {fd ? fd.get() : -1, events, 0};  // poll skips negative descriptors
        };
        watch(pipes_.output, POLLIN);
        watch(pipes_.errors, POLLIN);
        watch(pipes_.input, POLLOUT);
        // Wake now and then to see a stop request.
        if (::poll(fds, count, stop_.stop_possible() ? 100 : -1) < 0) {
            if (errno != EINTR) {
                pipes_.output.reset();
                pipes_.errors.reset();
            }
            return 0;
        }
        if (pipes_.errors && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::array<char, 4096> buffer;
            const auto got = ::read(pipes_.errors.get(), buffer.data(), buffer.size());
            if (got > 0)
                errors_.append(buffer.data(), static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                pipes_.errors.reset();
        }
        if (pipes_.input && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            auto sent = ::write(pipes_.input.get(), input_.data() + written_, input_.size() - written_);
            if (sent > 0) written_ += static_cast<std::size_t>(sent);
            if ((sent < 0 && errno != EINTR && errno != EAGAIN) || written_ == input_.size()) pipes_.input.reset();
        }
        if (pipes_.output && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const auto got = ::read(pipes_.output.get(), into, size);
            if (got > 0) return static_cast<std::size_t>(got);
            if (got == 0 || errno != EINTR) pipes_.output.reset();
        }
        return 0;
    }

    detail::ChildPipes pipes_;
    pid_t pid_ = 0;
    std::string_view input_;
    std::size_t written_ = 0;
    std::stop_token stop_;
    bool killed_ = false;
    std::string errors_;
};

// The child's standard output as a stream buffer.
class PumpBuffer : public std::streambuf {
public:
    explicit PumpBuffer(ChildPump& pump) : pump_(pump) {}

protected:
    int_type underflow() override {
        const auto got = pump_.readOutput(buffer_.data(), buffer_.size());
        if (got == 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    ChildPump& pump_;
    std::array<char, 65536> buffer_;
};

}  // namespace

ProcessResult runProcess(const LaunchOptions& options, std::string_view input, std::stop_token stop) {
    ChildPump pump(options, input, std::move(stop));
    std::string output;
    std::array<char, 65536> buffer;
    while (const auto got = pump.readOutput(buffer.data(), buffer.size()))
        output.append(buffer.data(), got);
    ProcessResult result = pump.finish();
    result.output = std::move(output);
    return result;
}

ProcessResult runProcess(const LaunchOptions& options, std::string_view input, std::stop_token stop,
                         const std::function<void(std::istream& output)>& readOutput) {
    ChildPump pump(options, input, std::move(stop));
    PumpBuffer buffer(pump);
    std::istream stream(&buffer);
    readOutput(stream);
    return pump.finish();
}

}  // namespace Platform
