#pragma once

#include "Platform/Async/Spawn.h"

namespace Platform {

namespace detail {
template <class T>
struct CompletionState {
    std::mutex mutex;
    std::optional<typename Suspension<T>::Outcome> outcome;
    WaiterList<T> waiters;

    std::optional<typename Suspension<T>::Outcome> settledOutcome() { return outcome; }
};

template <class T>
class CompletionAwaiter : public SettleAwaiter<CompletionState<T>, T> {
public:
    using SettleAwaiter<CompletionState<T>, T>::SettleAwaiter;
    T await_resume() { return this->take(); }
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
    bool resolve(T value) & { return settle(std::move(value)); }
    // Resolves and lets go: this object is empty afterwards, as moved from.
    // When nothing else can wait any more and one task waits, the value is
    // moved to it, never copied.
    bool resolve(T value) && {
        auto state = std::move(state_);
        std::optional<detail::Waiter<T>> only;
        {
            std::lock_guard lock(state->mutex);
            if (state->outcome) return false;
            if (state.use_count() == 1) only = state->waiters.takeOnly();
            if (only) {
                state->outcome.emplace();  // settled; nobody is left to read it
                only->ended = only->suspension->end(std::move(value));
            }
        }
        if (!only) {
            Completion shared(std::move(state));
            return shared.settle(std::move(value));
        }
        if (only->ended) detail::RootTask::schedule(std::move(only->keep), only->handle);
        return true;
    }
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
    explicit Completion(std::shared_ptr<detail::CompletionState<T>> state) : state_(std::move(state)) {}
    bool settle(typename detail::Suspension<T>::Outcome outcome) {
        detail::WaiterList<T> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->outcome) return false;
            state_->outcome = outcome;
            waiters = state_->waiters.takeAll();
            detail::endWaiters(waiters, outcome);
        }
        detail::resumeWaiters(waiters);
        return true;
    }

    std::shared_ptr<detail::CompletionState<T>> state_;
};

}  // namespace Platform
