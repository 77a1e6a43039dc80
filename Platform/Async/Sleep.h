#pragma once

#include "Platform/Async/Spawn.h"

namespace Platform {

namespace detail {
class SleepAwaiter {
public:
    explicit SleepAwaiter(Executor::Clock::duration delay) : delay_(delay) {}
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        auto& context = contextOf(handle);
        if (context.stop.stop_requested()) {
            suspension_->end(std::make_exception_ptr(Cancelled{}));
            return false;
        }
        suspension_->arm(handle, context);
        Executor* executor = context.executor;
        const auto timer =
            executor->runAfter(delay_, [keep = context.root->shared_from_this(), suspension = suspension_]() mutable {
                if (suspension->end(Unit{})) suspension->resume(std::move(keep));
            });
        cancelOnStop_.watch(context.stop, suspension_, CancelTimer{executor, timer});
        return true;
    }
    void await_resume() { suspension_->take(); }

private:
    Executor::Clock::duration delay_;
    std::shared_ptr<Suspension<Unit>> suspension_ = std::make_shared<Suspension<Unit>>();
    struct CancelTimer {
        Executor* executor;
        Executor::TimerId timer;
        void operator()(const std::shared_ptr<Suspension<Unit>>&) const { executor->cancelTimer(timer); }
    };
    CancelOnStop<Unit, CancelTimer> cancelOnStop_;
};
}  // namespace detail

// co_await sleepFor(d): resumes on the task's executor once `d` has passed
// on its clock. Ends at once with Cancelled when the task is cancelled
// (also when it already was); the timer is then removed.
inline detail::SleepAwaiter sleepFor(Executor::Clock::duration delay) { return detail::SleepAwaiter(delay); }

}  // namespace Platform
