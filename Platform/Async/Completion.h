#pragma once

#include "Platform/Async/Spawn.h"

namespace Platform {

namespace detail {
template <class T>
struct CompletionState {
    struct Waiter {
        std::shared_ptr<RootTask> keep;
        std::shared_ptr<Suspension<T>> suspension;
    };
    std::mutex mutex;
    std::optional<typename Suspension<T>::Outcome> outcome;
    std::vector<Waiter> waiters;
};

template <class T>
class CompletionAwaiter {
public:
    explicit CompletionAwaiter(std::shared_ptr<CompletionState<T>> state) : state_(std::move(state)) {}
    bool await_ready() {
        std::lock_guard lock(state_->mutex);
        if (state_->outcome) suspension_->end(*state_->outcome);
        return state_->outcome.has_value();
    }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        auto& context = contextOf(handle);
        suspension_->arm(handle, context);
        auto held = std::move(state_);
        {
            std::lock_guard lock(held->mutex);
            if (held->outcome) {
                suspension_->end(*held->outcome);
                return false;
            }
            held->waiters.push_back({context.root->shared_from_this(), suspension_});
        }
        std::weak_ptr<CompletionState<T>> weak = held;
        cancelOnStop_.watch(context.stop, suspension_, [weak, suspension = suspension_] {
            dropWaiter(weak, &CompletionState<T>::waiters, suspension);
        });
        return true;
    }
    T await_resume() { return suspension_->take(); }

private:
    // Held only until suspended: while it waits, the task must not keep the
    // completion alive, or a dropped completion would never let it go.
    std::shared_ptr<CompletionState<T>> state_;
    std::shared_ptr<Suspension<T>> suspension_ = std::make_shared<Suspension<T>>();
    CancelOnStop<T> cancelOnStop_;
};
}  // namespace detail

// A one-shot result: resolved or failed once (from any thread); every task
// waiting on it is resumed through its own executor, never inline. When the
// last Completion object goes away unresolved, its waiters are let go
// without being resumed (their tasks end without running further).
template <class T>
class Completion {
public:
    Completion() : state_(std::make_shared<detail::CompletionState<T>>()) {}
    Completion(Completion&&) noexcept = default;
    Completion& operator=(Completion&&) noexcept = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // False when it was already resolved or failed (the value is dropped).
    bool resolve(T value) { return settle(std::move(value)); }
    bool fail(std::exception_ptr error) { return settle(std::move(error)); }
    template <class E>
    bool fail(E error) {
        return settle(std::make_exception_ptr(std::move(error)));
    }
    bool isSettled() const {
        std::lock_guard lock(state_->mutex);
        return state_->outcome.has_value();
    }

    // co_await completion.wait(): the value, or the failure rethrown.
    // Cancelling the waiting task ends the wait with Cancelled.
    detail::CompletionAwaiter<T> wait() const { return detail::CompletionAwaiter<T>(state_); }

private:
    bool settle(typename detail::Suspension<T>::Outcome outcome) {
        std::vector<typename detail::CompletionState<T>::Waiter> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->outcome) return false;
            state_->outcome = outcome;
            waiters.swap(state_->waiters);
        }
        for (auto& waiter : waiters)
            if (waiter.suspension->end(outcome)) waiter.suspension->resume(std::move(waiter.keep));
        return true;
    }

    std::shared_ptr<detail::CompletionState<T>> state_;
};

}  // namespace Platform
