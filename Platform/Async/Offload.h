#pragma once

#include "Platform/Async/Spawn.h"
#include "Platform/Async/WorkerPool.h"

namespace Platform {

namespace detail {
template <class F, class R>
class OffloadAwaiter {
public:
    using Value = Stored<R>;
    OffloadAwaiter(F work, WorkerPool& pool) : work_(std::move(work)), pool_(&pool) {}
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        auto& context = contextOf(handle);
        suspension_->arm(handle, context);
        // A closing task scope waits for the work: it may use the task's frame.
        context.root->beginOutsideWork();
        pool_->submit([work = std::optional<F>(std::move(work_)), keep = context.root->shared_from_this(),
                       suspension = suspension_]() mutable {
            typename Suspension<Value>::Outcome outcome;
            try {
                outcome = callStored(*work);
            } catch (...) {
                outcome = std::current_exception();  // rethrown in the awaiting task
            }
            work.reset();            // its captures go before the task may be resumed
            const auto root = keep;  // held until the count is down
            if (suspension->end(std::move(outcome))) suspension->resume(std::move(keep));
            root->endOutsideWork();
        });
    }
    R await_resume() { return unstored<R>(suspension_->take()); }

private:
    F work_;
    WorkerPool* pool_;
    std::shared_ptr<Suspension<Value>> suspension_ = std::make_shared<Suspension<Value>>();
};
}  // namespace detail

// co_await offload(work): runs the blocking `work` on a worker thread and
// resumes the awaiting task on its own executor with work's result, or
// rethrows what work threw. The work is not interrupted by cancellation: the
// task waits for it (check cancellation afterwards where it matters), and so
// does a task scope that closes. The work must not wait for the main thread.
template <class F, class R = std::invoke_result_t<F&>>
detail::OffloadAwaiter<F, R> offload(F work, WorkerPool& pool = WorkerPool::shared()) {
    return detail::OffloadAwaiter<F, R>(std::move(work), pool);
}

}  // namespace Platform
