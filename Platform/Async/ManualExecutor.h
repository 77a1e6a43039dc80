#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/TimerQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Platform {

// The executor of tests: nothing runs until the test says so, and time is
// virtual, so a 600-second wait is tested in microseconds. Other threads
// (a process reader, the worker pool) may post; `runUntil` waits for them.
class ManualExecutor final : public Executor {
public:
    ManualExecutor() = default;
    ~ManualExecutor() override;

    void post(Job job) override;
    TimerId runAfter(Clock::duration delay, Job job) override;
    bool cancelTimer(TimerId timer) override;
    Clock::time_point now() const override;

    // Runs queued jobs, also those they post, until the queue is empty.
    // Returns how many ran.
    std::size_t runReady();
    // Moves the virtual clock forward by `delay`, running each timer at its
    // due time (ready jobs first, in between and afterwards).
    void advance(Clock::duration delay);
    // Runs ready jobs, waiting in real time for jobs from other threads,
    // until `done` holds or `wallLimit` has passed (then false). Does not
    // move the virtual clock.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds wallLimit = std::chrono::milliseconds(20000));
    std::size_t pendingTimers() const;

private:
    std::optional<Job> takeReady();

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Job> ready_;
    detail::TimerQueue timers_;
    Clock::time_point now_{};
};

}  // namespace Platform
