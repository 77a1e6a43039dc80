#pragma once

#include "Platform/Async/Cancelled.h"
#include "Platform/Async/Executor.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace Platform {

namespace detail {

// Owns the coroutine frame of one spawned task. Whatever may resume the task
// later (a queued job, a timer, a completion's waiter list, a join) holds it
// strongly; when the last of them lets go without resuming, the frame is
// destroyed and the task never runs again.
class RootTask : public std::enable_shared_from_this<RootTask> {
public:
    virtual ~RootTask() = default;
    virtual void finished() noexcept = 0;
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
        executor_ = context.executor;
        root_ = context.root->weak_from_this();
    }
    // True for the party that ends the await; it must then call `resume`.
    bool end(Outcome outcome) {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        ended_ = true;
        outcome_ = std::move(outcome);
        return true;
    }
    std::shared_ptr<RootTask> lockRoot() const { return root_.lock(); }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // Queues the resumption; `keep` holds the task alive until it runs.
    void resume(std::shared_ptr<RootTask> keep) {
        if (!keep) keep = root_.lock();
        if (!keep) return;  // the task is gone: nothing to resume
        executor_->post([keep = std::move(keep), handle = handle_] { handle.resume(); });
    }
    T take() {
        std::lock_guard lock(mutex_);
        if (auto* error = std::get_if<std::exception_ptr>(&outcome_)) std::rethrow_exception(*error);
        return std::move(std::get<T>(outcome_));
    }

private:
    mutable std::mutex mutex_;
    bool ended_ = false;
    Outcome outcome_;
    std::coroutine_handle<> handle_;
    Executor* executor_ = nullptr;
    std::weak_ptr<RootTask> root_;
};

// Ends a suspension with Cancelled when the task is cancelled while waiting.
template <class T>
class CancelOnStop {
public:
    template <class OnCancel>
    void watch(const std::stop_token& stop, std::shared_ptr<Suspension<T>> suspension, OnCancel onCancel) {
        if (!stop.stop_possible()) return;
        callback_.emplace(stop, Callback{[suspension, onCancel = std::move(onCancel)] {
                              // Held first: onCancel may drop the last other hold.
                              auto keep = suspension->lockRoot();
                              if (suspension->end(std::make_exception_ptr(Cancelled{}))) {
                                  onCancel();
                                  suspension->resume(std::move(keep));
                              }
                          }});
    }

private:
    struct Callback {
        std::function<void()> run;
        void operator()() const { run(); }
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
