#pragma once

#include "Platform/Async/Task.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Platform {

namespace detail {

struct Unit {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// Calls `f` and gives what it returned, Unit when it returns nothing.
template <class F>
Stored<std::invoke_result_t<F&>> callStored(F& f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
        return Unit{};
    } else {
        return f();
    }
}

// A stored value as the type it stands for: nothing for void.
template <class T>
T unstored(Stored<T>&& value) {
    if constexpr (!std::is_void_v<T>) return std::move(value);
}

// A task waiting for a shared state to settle, kept alive while it waits.
// Its suspension lives in its awaiter, inside the task's frame: it is ended
// only under the state's lock, and a cancelled wait takes itself off the
// list under that lock before its task may go on, so that no settling party
// touches a suspension whose frame has moved on. Once ended, the task is
// resumed through `keep` and `handle` alone.
template <class V>
struct Waiter {
    std::shared_ptr<RootTask> keep;
    Suspension<V>* suspension = nullptr;
    std::coroutine_handle<> handle;
    bool ended = false;  // by the party that took it off the list
};

// The tasks waiting on a shared state, in the order they came. Nearly every
// state has one waiter at most: it is kept inline, so that a wait allocates
// no list; only a second waiter makes one.
template <class V>
class WaiterList {
public:
    bool empty() const { return !first_ && rest_.empty(); }
    std::size_t size() const { return (first_ ? 1 : 0) + rest_.size(); }
    void push_back(Waiter<V> waiter) {
        if (empty())
            first_.emplace(std::move(waiter));
        else
            rest_.push_back(std::move(waiter));
    }
    // Takes every waiter out; the list is empty afterwards.
    WaiterList takeAll() {
        WaiterList taken;
        taken.first_ = std::exchange(first_, std::nullopt);
        taken.rest_ = std::exchange(rest_, {});
        return taken;
    }
    // The only waiter, taken out; none when there are none or several.
    std::optional<Waiter<V>> takeOnly() {
        if (!first_ || !rest_.empty()) return std::nullopt;
        return std::exchange(first_, std::nullopt);
    }
    // Takes out the waits on `suspension` (they are let go by the caller).
    WaiterList takeFor(const Suspension<V>* suspension) {
        WaiterList gone;
        if (first_ && first_->suspension == suspension) {
            gone.push_back(std::move(*first_));
            first_.reset();
        }
        for (auto it = rest_.begin(); it != rest_.end();)
            if (it->suspension == suspension) {
                gone.push_back(std::move(*it));
                it = rest_.erase(it);
            } else {
                ++it;
            }
        return gone;
    }
    template <class F>
    void forEach(F&& f) {
        if (first_) f(*first_);
        for (auto& waiter : rest_)
            f(waiter);
    }

private:
    std::optional<Waiter<V>> first_;
    std::vector<Waiter<V>> rest_;
};

// Ends every wait in `waiters` with `outcome`; under the state's lock.
template <class V>
void endWaiters(WaiterList<V>& waiters, const typename Suspension<V>::Outcome& outcome) {
    waiters.forEach([&](Waiter<V>& waiter) { waiter.ended = waiter.suspension->end(outcome); });
}

// Resumes the tasks whose waits were ended here; after the lock.
template <class V>
void resumeWaiters(WaiterList<V>& waiters) {
    waiters.forEach([](Waiter<V>& waiter) {
        if (waiter.ended) RootTask::schedule(std::move(waiter.keep), waiter.handle);
    });
}

// The outcome of a spawned task, shared by the task and its handles.
template <class T>
struct JoinState {
    std::mutex mutex;
    std::stop_source stop;
    bool done = false;
    bool abandoned = false;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    WaiterList<Stored<T>> waiters;

    typename Suspension<Stored<T>>::Outcome outcome() {
        if (error) return error;
        return *value;
    }
    // What a joiner gets, once the task has ended; read under the lock.
    std::optional<typename Suspension<Stored<T>>::Outcome> settledOutcome() {
        if (!done) return std::nullopt;
        return outcome();
    }
    void finish(std::optional<Stored<T>> result, std::exception_ptr failure) {
        WaiterList<Stored<T>> waiting;
        {
            std::lock_guard lock(mutex);
            done = true;
            value = std::move(result);
            error = failure;
            waiting = waiters.takeAll();
            endWaiters(waiting, outcome());
        }
        resumeWaiters(waiting);
    }
    // The task's frame was destroyed before it ended: its joiners are let go
    // without being resumed.
    void abandon() {
        WaiterList<Stored<T>> waiting;
        {
            std::lock_guard lock(mutex);
            abandoned = true;
            waiting = waiters.takeAll();
        }
    }
};

template <class T>
class SpawnedTask final : public RootTask {
public:
    SpawnedTask(Executor& executor, std::shared_ptr<JoinState<T>> state)
        : RootTask(executor), state_(std::move(state)) {}
    ~SpawnedTask() override { destroyFrame(); }

    void setTask(Task<T> task) {
        task_ = std::move(task);
        auto& promise = task_.handle().promise();
        promise.context = TaskContext{&executor(), state_->stop.get_token(), this};
    }
    std::coroutine_handle<> handle() const { return task_.handle(); }

    void finished() noexcept override {
        markEnded();
        std::optional<Stored<T>> value;
        std::exception_ptr error;
        try {
            auto take = [this] { return task_.takeResult(); };
            value.emplace(callStored(take));
        } catch (...) {
            error = std::current_exception();  // the task's own failure, handed to its joiners
        }
        state_->finish(std::move(value), error);
    }
    void cancel() override { state_->stop.request_stop(); }

private:
    void destroyFrame() override {
        task_ = Task<T>();  // destroys the frame first, then lets joiners go
        if (!ended()) state_->abandon();
    }

    std::shared_ptr<JoinState<T>> state_;
    Task<T> task_;
};

template <class F>
struct TaskResultOf;
template <class T>
struct TaskResultOf<Task<T>> {
    using type = T;
};

// Awaits a shared state that settles once (a task's end, a completion): the
// value, or the failure rethrown. It ends at once when the state has settled,
// else joins the state's waiters until it does. Cancelling the awaiting task
// ends the wait with Cancelled and takes it off the list, so that the list no
// longer keeps the cancelled task. `State` has a `mutex`, `waiters` and
// `settledOutcome()`.
template <class State, class V>
class SettleAwaiter {
public:
    explicit SettleAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    SettleAwaiter(const SettleAwaiter&) = delete;
    SettleAwaiter& operator=(const SettleAwaiter&) = delete;
    // A settled state is found by await_suspend, under the one lock it takes
    // anyway; the task then goes on without suspending.
    bool await_ready() noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        auto& context = contextOf(handle);
        suspension_.arm(handle, context);
        auto held = std::move(state_);
        {
            std::lock_guard lock(held->mutex);
            if (auto outcome = held->settledOutcome()) {
                suspension_.end(std::move(*outcome));
                return false;
            }
            held->waiters.push_back({context.root->shared_from_this(), &suspension_, handle});
        }
        cancelOnStop_.watch(context.stop, &suspension_, DropWaiter{held});
        return true;
    }

protected:
    V take() { return suspension_.take(); }

private:
    // Takes the cancelled wait off the state's list. Under the lock, it also
    // waits out a settling party that took the wait first.
    struct DropWaiter {
        std::weak_ptr<State> weak;
        void operator()(Suspension<V>* suspension) const { drop(weak, suspension); }
    };
    static void drop(const std::weak_ptr<State>& weak, const Suspension<V>* suspension) {
        // Gone: nothing can settle it any more.
        auto state = weak.lock();
        if (!state) return;
        WaiterList<V> gone;  // let go after the lock
        std::lock_guard lock(state->mutex);
        gone = state->waiters.takeFor(suspension);
    }

    // Held only until suspended: while it waits, the task must not keep the
    // state alive, or a dropped completion would never let it go.
    std::shared_ptr<State> state_;
    Suspension<V> suspension_;
    CancelOnStop<V, DropWaiter, Suspension<V>*> cancelOnStop_;
};

template <class T>
class JoinAwaiter : public SettleAwaiter<JoinState<T>, Stored<T>> {
public:
    using SettleAwaiter<JoinState<T>, Stored<T>>::SettleAwaiter;
    T await_resume() { return unstored<T>(this->take()); }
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

namespace detail {
template <class T>
struct Started {
    JoinHandle<T> handle;
    std::shared_ptr<RootTask> root;
};

// Makes the task's root; its start is queued only when `start` says so.
template <class T>
Started<T> makeRoot(Executor& executor, Task<T> task) {
    if (!task.handle()) {
        // Fails like awaiting it would, through the handle.
        task = [](Task<T> empty) -> Task<T> { co_return co_await std::move(empty); }(std::move(task));
    }
    auto state = std::make_shared<JoinState<T>>();
    auto root = std::make_shared<SpawnedTask<T>>(executor, state);
    root->setTask(std::move(task));
    return {JoinHandle<T>(std::move(state)), std::move(root)};
}

// A task that keeps `makeTask` (a lambda with its captures) alive for as
// long as it runs.
template <class F, class T = typename TaskResultOf<std::invoke_result_t<F&>>::type>
Task<T> keeping(F makeTask) {
    return [](std::shared_ptr<F> callable) -> Task<T> {
        co_return co_await (*callable)();  // return_void for a Task<void>
    }(std::make_shared<F>(std::move(makeTask)));
}
}  // namespace detail

// Runs `task` as a task of its own on `executor`. Its start is posted, never
// run inline. Prefer a TaskScope owned by the object whose state the task
// touches.
template <class T>
[[nodiscard]] JoinHandle<T> spawn(Executor& executor, Task<T> task) {
    auto started = detail::makeRoot(executor, std::move(task));
    auto* root = static_cast<detail::SpawnedTask<T>*>(started.root.get());
    detail::RootTask::schedule(std::move(started.root), root->handle());
    return std::move(started.handle);
}

// Runs the task that `makeTask` gives, keeping `makeTask` (a lambda with its
// captures) alive for as long as the task runs.
template <class F, class T = typename detail::TaskResultOf<std::invoke_result_t<F&>>::type>
[[nodiscard]] JoinHandle<T> spawn(Executor& executor, F makeTask) {
    return spawn(executor, detail::keeping(std::move(makeTask)));
}

}  // namespace Platform
