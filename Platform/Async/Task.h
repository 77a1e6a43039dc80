#pragma once

#include "Platform/Async/Cancelled.h"
#include "Platform/Async/Executor.h"

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace Platform {

// Thrown by awaiting (or spawning) a Task that holds no coroutine: a
// default-made or moved-from one.
struct EmptyTask : std::logic_error {
    EmptyTask() : std::logic_error("awaited an empty task: it holds no coroutine (default-made or moved from)") {}
};

namespace detail {

// Owns the coroutine frame of one spawned task. Whatever may resume the task
// later (a queued job, a timer, a completion's waiter list, a join) holds it
// strongly; when the last of them lets go without resuming, the frame is
// destroyed and the task never runs again.
//
// Every resumption goes through `schedule`, which keeps it in one slot (a
// task waits at one point at a time) and posts a job that takes it from the
// slot. A task scope that closes can thus take the resumption itself and run
// it at once, and a frame that was dropped is never resumed by a job still
// queued for it.
class RootTask : public std::enable_shared_from_this<RootTask> {
public:
    explicit RootTask(Executor& executor) : executor_(executor) {}
    virtual ~RootTask() = default;
    RootTask(const RootTask&) = delete;
    RootTask& operator=(const RootTask&) = delete;

    virtual void finished() noexcept = 0;
    // Asks the task to stop, as its handle's cancel does.
    virtual void cancel() = 0;

    Executor& executor() const { return executor_; }

    // Queues the resumption of `handle` (from any thread); `root` is the task
    // that the handle belongs to, kept alive until the job runs.
    static void schedule(std::shared_ptr<RootTask> root, std::coroutine_handle<> handle) {
        RootTask& task = *root;
        // Posted under the lock: a closing scope that sees the slot filled
        // may end the task and its executor, so nothing here may follow it.
        // The job cannot end the task first: it takes the lock to run.
        std::lock_guard lock(task.mutex_);
        if (task.frameDropped_) return;
        task.scheduled_ = handle;
        task.executor_.post([root = std::move(root)] { root->runScheduled(); });
        task.changed_.notify_all();
    }
    // Resumes the queued coroutine now, when there is one (executor's thread).
    bool runScheduled() {
        std::coroutine_handle<> handle;
        {
            std::lock_guard lock(mutex_);
            handle = std::exchange(scheduled_, {});
        }
        if (!handle) return false;
        started_ = true;
        running_ = true;
        handle.resume();
        running_ = false;
        return true;
    }

    // Work running elsewhere (a worker thread) that will schedule the task.
    void beginOutsideWork() {
        std::lock_guard lock(mutex_);
        ++outsideWork_;
    }
    void endOutsideWork() {
        {
            std::lock_guard lock(mutex_);
            --outsideWork_;
        }
        changed_.notify_all();
    }
    // Blocks while work elsewhere may still schedule the task; true when a
    // resumption is queued.
    bool waitForScheduled() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return scheduled_ || outsideWork_ == 0; });
        return static_cast<bool>(scheduled_);
    }

    bool started() const { return started_; }
    bool running() const { return running_; }
    bool ended() const { return ended_; }

    // Destroys the suspended frame (its locals are destroyed in order); the
    // task never runs again and its joiners are let go.
    void dropFrame() {
        {
            std::lock_guard lock(mutex_);
            frameDropped_ = true;
            scheduled_ = {};
        }
        destroyFrame();
    }

protected:
    virtual void destroyFrame() = 0;
    void markEnded() { ended_ = true; }

private:
    Executor& executor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::coroutine_handle<> scheduled_;
    int outsideWork_ = 0;
    bool frameDropped_ = false;
    // Touched on the executor's thread only.
    bool started_ = false;
    bool running_ = false;
    bool ended_ = false;
};

// What a coroutine inherits from the task it runs in.
struct TaskContext {
    Executor* executor = nullptr;
    std::stop_token stop;
    RootTask* root = nullptr;
};

class PromiseBase {
public:
    TaskContext context;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
            PromiseBase& promise = handle.promise();
            if (promise.continuation) return promise.continuation;
            if (promise.context.root) promise.context.root->finished();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class Promise>
TaskContext& contextOf(std::coroutine_handle<Promise> handle) {
    PromiseBase& promise = handle.promise();
    return promise.context;
}

// One suspended await that several parties may end (a value, a failure,
// cancellation); the first one wins and resumes the coroutine through the
// executor, the others find it ended.
template <class T>
class Suspension {
public:
    using Outcome = std::variant<std::monostate, T, std::exception_ptr>;

    void arm(std::coroutine_handle<> handle, const TaskContext& context) {
        handle_ = handle;
        root_ = context.root->weak_from_this();
    }
    // True for the party that ends the await; it must then call `resume`.
    // The outcome is written by that party alone, and read by the coroutine
    // once resumed: the resumption's own hand-over (the executor's queue)
    // orders the two, so no lock guards it.
    bool end(Outcome outcome) {
        if (ended_.exchange(true, std::memory_order_acq_rel)) return false;
        outcome_ = std::move(outcome);
        return true;
    }
    std::shared_ptr<RootTask> lockRoot() const { return root_.lock(); }
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // Queues the resumption; `keep` holds the task alive until it runs.
    void resume(std::shared_ptr<RootTask> keep) {
        if (!keep) keep = root_.lock();
        if (!keep) return;  // the task is gone: nothing to resume
        RootTask::schedule(std::move(keep), handle_);
    }
    T take() {
        if (auto* error = std::get_if<std::exception_ptr>(&outcome_)) std::rethrow_exception(*error);
        return std::move(std::get<T>(outcome_));
    }

private:
    std::atomic<bool> ended_ = false;
    Outcome outcome_;
    std::coroutine_handle<> handle_;
    std::weak_ptr<RootTask> root_;
};

// Ends a suspension with Cancelled when the task is cancelled while waiting,
// then runs `OnCancel` (a small function object: it is kept inline, so a
// wait allocates nothing for its cancellation). `Held` points to the
// suspension: shared, or plain for one that lives beside this object.
template <class T, class OnCancel, class Held = std::shared_ptr<Suspension<T>>>
class CancelOnStop {
public:
    void watch(const std::stop_token& stop, Held suspension, OnCancel onCancel) {
        if (!stop.stop_possible()) return;
        callback_.emplace(stop, Callback{std::move(suspension), std::move(onCancel)});
    }

private:
    struct Callback {
        Held suspension;
        OnCancel onCancel;
        void operator()() {
            // Held first: onCancel may drop the last other hold.
            auto keep = suspension->lockRoot();
            if (suspension->end(std::make_exception_ptr(Cancelled{}))) {
                onCancel(suspension);
                suspension->resume(std::move(keep));
            }
        }
    };
    std::optional<std::stop_callback<Callback>> callback_;
};

// Runs a child task in the awaiting task's context and resumes the awaiting
// coroutine when it ends.
template <class TaskType>
struct TaskAwaiter {
    typename TaskType::Handle handle;
    bool await_ready() noexcept { return !handle || handle.done(); }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> parent) noexcept {
        handle.promise().context = contextOf(parent);
        handle.promise().continuation = parent;
        return handle;
    }
    auto await_resume() {
        if (!handle) throw EmptyTask{};
        auto& promise = handle.promise();
        if (promise.error) std::rethrow_exception(promise.error);
        if constexpr (requires { promise.value; }) return std::move(*promise.value);
    }
};

// The promise of a Task<T>: keeps the result of a task that gives one.
template <class TaskType, class T>
struct TaskPromise : PromiseBase {
    std::optional<T> value;
    TaskType get_return_object() { return TaskType(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

template <class TaskType>
struct TaskPromise<TaskType, void> : PromiseBase {
    TaskType get_return_object() { return TaskType(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
    void return_void() {}
};

}  // namespace detail

// A lazy coroutine: nothing runs until it is awaited (it then runs on the
// awaiting task's executor, with its cancellation) or spawned.
template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<Task, T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    auto operator co_await() && noexcept { return detail::TaskAwaiter<Task>{handle_}; }

    Handle handle() const { return handle_; }
    // The result of a task that has run to its end.
    T takeResult() {
        if (!handle_) throw EmptyTask{};
        auto& promise = handle_.promise();
        if (promise.error) std::rethrow_exception(promise.error);
        if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
    }

private:
    friend promise_type;
    explicit Task(Handle handle) : handle_(handle) {}
    Handle handle_;
};

namespace detail {
// Awaits nothing; hands the awaiting coroutine's context to `read`.
template <class Read>
struct ContextReader {
    Read read;
    decltype(read(std::declval<const TaskContext&>())) result{};
    bool await_ready() noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        result = read(contextOf(handle));
        return false;
    }
    auto await_resume() { return std::move(result); }
};
}  // namespace detail

// co_await currentStopToken(): the running task's cancellation token.
inline auto currentStopToken() {
    auto read = [](const detail::TaskContext& context) { return context.stop; };
    return detail::ContextReader<decltype(read)>{read};
}

// co_await currentExecutor(): the executor the running task runs on.
inline auto currentExecutor() {
    auto read = [](const detail::TaskContext& context) { return context.executor; };
    return detail::ContextReader<decltype(read)>{read};
}

// co_await checkCancellation(): throws Cancelled when the task is cancelled.
namespace detail {
struct CancellationCheck {
    bool cancelled = false;
    bool await_ready() noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) noexcept {
        cancelled = contextOf(handle).stop.stop_requested();
        return false;
    }
    void await_resume() const {
        if (cancelled) throw Cancelled{};
    }
};
}  // namespace detail

inline auto checkCancellation() { return detail::CancellationCheck{}; }

}  // namespace Platform
