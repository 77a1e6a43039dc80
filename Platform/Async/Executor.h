#pragma once

#include "Platform/Async/Job.h"

#include <chrono>
#include <cstdint>

namespace Platform {

// Where main-thread work runs. Jobs posted with `post` run one at a time, in
// the order they were posted; `runAfter` runs a job once its delay has
// passed on the executor's own clock (virtual for ManualExecutor). Posting
// and cancelling are safe from any thread; the jobs themselves run on the
// executor's one thread. An executor must outlive everything that posts to
// it; jobs still queued when it is destroyed are destroyed without running.
class Executor {
public:
    using Clock = std::chrono::steady_clock;
    using Job = Platform::Job;
    using TimerId = std::uint64_t;

    virtual ~Executor() = default;

    virtual void post(Job job) = 0;
    // Delays too long for the clock are kept as "never".
    virtual TimerId runAfter(Clock::duration delay, Job job) = 0;
    // True when the timer had not run yet; its job is then destroyed unrun.
    virtual bool cancelTimer(TimerId timer) = 0;
    virtual Clock::time_point now() const = 0;
};

namespace detail {
// now + delay without overflowing the clock.
inline Executor::Clock::time_point dueAfter(Executor::Clock::time_point now, Executor::Clock::duration delay) {
    if (delay < Executor::Clock::duration::zero()) delay = Executor::Clock::duration::zero();
    if (delay > Executor::Clock::time_point::max() - now) return Executor::Clock::time_point::max();
    return now + delay;
}
}  // namespace detail

}  // namespace Platform
