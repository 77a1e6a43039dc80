/*
 * Runs a child process with two threads: the reader posts each chunk of output to the executor,
 * and the waiter reaps the child and posts its exit status. They meet through mutex_ and changed_:
 * the waiter sets ended_, which the destructor waits for, and the reader sets outputDone_, which
 * lets the waiter post the exit after the output. A wake pipe lets the destructor stop a reader
 * whose output never closes.
 */
#include "Platform/Process/ChildProcess.h"

#include "Platform/Process/Spawner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace Platform {

std::unique_ptr<ChildProcess> ChildProcess::launch(const LaunchOptions& options, Executor& executor,
                                                   OutputHandler onOutput, ExitHandler onExit, Options extra) {
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->options_ = extra;
    int wake[2];
    // Close-on-exec keeps the wake pipe out of the child.
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    child->wakeRead_.reset(wake[0]);
    child->wakeWrite_.reset(wake[1]);
    detail::ChildPipes pipes;
    const pid_t pid = detail::spawnChild(options, detail::ChildErrors::inherited, pipes);
    child->pid_ = pid;
    child->input_ = std::move(pipes.input);
    child->output_ = std::move(pipes.output);
    // The threads start only after the pid and pipes are stored, as they use them at once. Both
    // keep a reference to the executor, which must outlive this object.
    child->reader_ = std::thread([raw = child.get(), &executor, onOutput = std::move(onOutput)]() mutable {
        raw->readOutput(executor, std::move(onOutput));
    });
    child->waiter_ = std::thread([raw = child.get(), &executor, onExit = std::move(onExit)]() mutable {
        raw->awaitEnd(executor, std::move(onExit));
    });
    return child;
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;  // never started: no child, no threads
    // A child that reads its input to the end can now finish by itself. Otherwise it gets
    // endGrace, then SIGTERM, then one more second before SIGKILL.
    closeInput();
    if (!waitForEnd(options_.endGrace)) {
        ::kill(pid_, SIGTERM);
        if (!waitForEnd(std::chrono::milliseconds(1000))) ::kill(pid_, SIGKILL);
    }
    // The child may have left its output open in a process of its own.
    char byte = 0;
    // Written before the joins, because the waiter may itself be waiting for the reader to finish.
    [[maybe_unused]] auto written = ::write(wakeWrite_.get(), &byte, 1);
    waiter_.join();
    reader_.join();
}

bool ChildProcess::waitForEnd(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_.load(); });
}

// Blocks while the pipe is full. A pipe may take only part: if 4 of 10 bytes go in, the next turn
// sends the remaining 6.
void ChildProcess::write(BytesView bytes) {
    if (!input_) throw std::system_error(EBADF, std::generic_category(), "write");
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto count = ::write(input_.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        done += static_cast<std::size_t>(count);
    }
}

void ChildProcess::closeInput() { input_.reset(); }

void ChildProcess::readOutput(Executor& executor, OutputHandler onOutput) {
    pollfd fds[2] = {{output_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    Bytes buffer(65536);
    auto handler = std::make_shared<OutputHandler>(std::move(onOutput));
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the output, so once woken the reader leaves any unread output behind.
        if (fds[1].revents) break;
        auto count = ::read(output_.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        // Zero means that every write end of the output is closed.
        if (count <= 0) break;
        // Shared, so a chunk's job copies a pointer rather than the handler's state.
        executor.post([handler, chunk = Bytes(buffer.begin(), buffer.begin() + count)]() mutable {
            (*handler)(std::move(chunk));
        });
    }
    {
        std::lock_guard lock(mutex_);
        // Reached on every way out of the loop, so the waiter is released after a read error too.
        outputDone_ = true;
    }
    changed_.notify_all();
}

void ChildProcess::awaitEnd(Executor& executor, ExitHandler onExit) {
    auto status = detail::reapChild(pid_);
    {
        std::unique_lock lock(mutex_);
        // Set before the wait for output, so the destructor learns of the child's end without that
        // delay.
        ended_ = true;
        changed_.notify_all();
        // Post the end after the last output, unless something else keeps
        // the output open long after the child is gone.
        changed_.wait_for(lock, std::chrono::milliseconds(1000), [&] { return outputDone_; });
    }
    executor.post([onExit = std::move(onExit), status] { onExit(status); });
}

}  // namespace Platform
