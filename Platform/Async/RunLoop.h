#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/TimerQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Platform {

// The main thread of a headless program: `run` serves posted jobs and
// timers on the calling thread, in real time, until `stop`.
class RunLoop final : public Executor {
public:
    RunLoop() = default;
    ~RunLoop() override;

    void post(Job job) override;
    TimerId runAfter(Clock::duration delay, Job job) override;
    bool cancelTimer(TimerId timer) override;
    Clock::time_point now() const override { return Clock::now(); }

    // Serves jobs until `stop` is called (from a job or another thread).
    void run();
    // Makes `run` return after the job it is running; safe from any thread.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> ready_;
    detail::TimerQueue timers_;
    bool stopping_ = false;
};

}  // namespace Platform
