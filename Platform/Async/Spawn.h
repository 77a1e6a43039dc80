#pragma once

#include "Platform/Async/Task.h"

#include <type_traits>
#include <vector>

namespace Platform {

namespace detail {

struct Unit {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// The outcome of a spawned task, shared by the task and its handles.
template <class T>
struct JoinState {
    struct Joiner {
        std::shared_ptr<RootTask> keep;
        std::shared_ptr<Suspension<Stored<T>>> suspension;
    };
    std::mutex mutex;
    std::stop_source stop;
    bool done = false;
    bool abandoned = false;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    std::vector<Joiner> joiners;

    typename Suspension<Stored<T>>::Outcome outcome() {
        if (error) return error;
        return *value;
    }
    void finish(std::optional<Stored<T>> result, std::exception_ptr failure) {
        std::vector<Joiner> waiting;
        {
            std::lock_guard lock(mutex);
            done = true;
            value = std::move(result);
            error = failure;
            waiting.swap(joiners);
        }
        for (auto& joiner : waiting)
            if (joiner.suspension->end(outcome())) joiner.suspension->resume(std::move(joiner.keep));
    }
    // The task's frame was destroyed before it ended: its joiners are let go
    // without being resumed.
    void abandon() {
        std::vector<Joiner> waiting;
        {
            std::lock_guard lock(mutex);
            abandoned = true;
            waiting.swap(joiners);
        }
    }
};

template <class T>
class SpawnedTask final : public RootTask {
public:
    SpawnedTask(Executor& executor, std::shared_ptr<JoinState<T>> state)
        : executor_(executor), state_(std::move(state)) {}
    ~SpawnedTask() override {
        task_ = Task<T>();  // destroys the frame first, then lets joiners go
        if (!finished_) state_->abandon();
    }

    void setTask(Task<T> task) {
        task_ = std::move(task);
        auto& promise = task_.handle().promise();
        promise.context = TaskContext{&executor_, state_->stop.get_token(), this};
    }
    void start() { task_.handle().resume(); }

    void finished() noexcept override {
        finished_ = true;
        std::optional<Stored<T>> value;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                task_.takeResult();
                value.emplace();
            } else {
                value.emplace(task_.takeResult());
            }
        } catch (...) {
            error = std::current_exception();
        }
        state_->finish(std::move(value), error);
    }

private:
    Executor& executor_;
    std::shared_ptr<JoinState<T>> state_;
    Task<T> task_;
    bool finished_ = false;
};

template <class F>
struct TaskResultOf;
template <class T>
struct TaskResultOf<Task<T>> {
    using type = T;
};

// Removes `suspension`'s entry from a waiter list when its wait is cancelled,
// so that the list no longer keeps the cancelled task.
template <class State, class List, class Entry>
void dropWaiter(const std::weak_ptr<State>& weak, List State::*list, const std::shared_ptr<Entry>& suspension) {
    auto state = weak.lock();
    if (!state) return;
    List gone;
    std::lock_guard lock(state->mutex);
    List& waiters = (*state).*list;
    for (auto it = waiters.begin(); it != waiters.end();)
        if (it->suspension == suspension) {
            gone.push_back(std::move(*it));
            it = waiters.erase(it);
        } else {
            ++it;
        }
}

template <class T>
class JoinAwaiter {
public:
    explicit JoinAwaiter(std::shared_ptr<JoinState<T>> state) : state_(std::move(state)) {}
    bool await_ready() {
        std::lock_guard lock(state_->mutex);
        if (state_->done) suspension_->end(state_->outcome());
        return state_->done;
    }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        auto& context = contextOf(handle);
        suspension_->arm(handle, context);
        auto held = std::move(state_);
        {
            std::lock_guard lock(held->mutex);
            if (held->done) {
                suspension_->end(held->outcome());
                return false;
            }
            held->joiners.push_back({context.root->shared_from_this(), suspension_});
        }
        std::weak_ptr<JoinState<T>> weak = held;
        cancelOnStop_.watch(context.stop, suspension_,
                            [weak, suspension = suspension_] { dropWaiter(weak, &JoinState<T>::joiners, suspension); });
        return true;
    }
    T await_resume() {
        if constexpr (std::is_void_v<T>)
            suspension_->take();
        else
            return suspension_->take();
    }

private:
    std::shared_ptr<JoinState<T>> state_;  // held only until suspended
    std::shared_ptr<Suspension<Stored<T>>> suspension_ = std::make_shared<Suspension<Stored<T>>>();
    CancelOnStop<Stored<T>> cancelOnStop_;
};

}  // namespace detail

// The handle of a spawned task: cancel it, ask whether it ended, await it.
// Dropping the handle neither cancels nor stops the task.
template <class T>
class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

    // Asks the task to stop: its sleeps and waits end with Cancelled.
    void cancel() const {
        if (state_) state_->stop.request_stop();
    }
    bool isCancelled() const { return state_ && state_->stop.stop_requested(); }
    bool isDone() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }
    // The task's frame went away before it ended (what it waited for was
    // dropped); it will never end.
    bool isAbandoned() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->abandoned;
    }
    explicit operator bool() const { return state_ != nullptr; }

    // The result of an ended task; rethrows its failure.
    detail::Stored<T> result() const {
        std::lock_guard lock(state_->mutex);
        if (state_->error) std::rethrow_exception(state_->error);
        return *state_->value;
    }

    // co_await handle.join(): the task's result, or its failure. Cancelling
    // the awaiting task ends the wait with Cancelled (the joined task goes on).
    auto join() const { return detail::JoinAwaiter<T>(state_); }

private:
    std::shared_ptr<detail::JoinState<T>> state_;
};

// Runs `task` as a task of its own on `executor`. Its start is posted, never
// run inline.
template <class T>
JoinHandle<T> spawn(Executor& executor, Task<T> task) {
    auto state = std::make_shared<detail::JoinState<T>>();
    auto root = std::make_shared<detail::SpawnedTask<T>>(executor, state);
    root->setTask(std::move(task));
    executor.post([root] { root->start(); });
    return JoinHandle<T>(state);
}

// Runs the task that `makeTask` gives, keeping `makeTask` (a lambda with its
// captures) alive for as long as the task runs.
template <class F, class T = typename detail::TaskResultOf<std::invoke_result_t<F&>>::type>
JoinHandle<T> spawn(Executor& executor, F makeTask) {
    auto kept = std::make_shared<F>(std::move(makeTask));
    return spawn(executor, [](std::shared_ptr<F> callable) -> Task<T> {
        if constexpr (std::is_void_v<T>)
            co_await (*callable)();
        else
            co_return co_await (*callable)();
    }(std::move(kept)));
}

}  // namespace Platform
