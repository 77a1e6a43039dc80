#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Bytes.h"
#include "Platform/Files/UniqueFd.h"
#include "Platform/Process/LaunchOptions.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Platform {

// A running child process with pipes on its standard input and output (its
// standard error is the parent's). A reader thread and a waiter thread do
// nothing but post to the executor: each chunk of output as it was read, in
// order, and then, once the child has ended and its output has been read to
// the end, its exit status. Writes happen on the caller's thread, whole.
//
// The handlers hold what they need weakly: they may run after this object is
// gone. Destroying it closes the child's input and waits for the child to end
// (an ending input ends a well-behaved child); one that has not ended after
// `Options::endGrace` is sent SIGTERM, then SIGKILL.
class ChildProcess {
public:
    using OutputHandler = std::function<void(Bytes)>;
    using ExitHandler = std::function<void(ExitStatus)>;
    struct Options {
        std::chrono::milliseconds endGrace{5000};
    };

    // Throws std::system_error when the child cannot be started.
    static std::unique_ptr<ChildProcess> launch(const LaunchOptions& options, Executor& executor,
                                                OutputHandler onOutput, ExitHandler onExit, Options extra);
    static std::unique_ptr<ChildProcess> launch(const LaunchOptions& options, Executor& executor,
                                                OutputHandler onOutput, ExitHandler onExit) {
        return launch(options, executor, std::move(onOutput), std::move(onExit), Options{});
    }
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the child has ended (before its end is handled on the executor).
    bool running() const { return !ended_.load(); }
    // Blocks until the child has ended or `limit` has passed; true when ended.
    bool waitForEnd(std::chrono::milliseconds limit) const;

    // Writes all of `bytes` to the child's input. Throws std::system_error
    // (EPIPE once the child has ended, EBADF after closeInput).
    void write(BytesView bytes);
    void closeInput();

private:
    ChildProcess() = default;
    void readOutput(Executor& executor, OutputHandler onOutput);
    void awaitEnd(Executor& executor, ExitHandler onExit);

    pid_t pid_ = 0;
    Options options_;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd wakeRead_, wakeWrite_;  // tells the reader to stop early
    std::atomic<bool> ended_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool outputDone_ = false;
    std::thread reader_;
    std::thread waiter_;
};

}  // namespace Platform
