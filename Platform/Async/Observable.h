#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Platform {

// Keeps a listener registered while it lives.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<void> token) : token_(std::move(token)) {}
    void cancel() { token_.reset(); }

private:
    std::shared_ptr<void> token_;
};

// A published value of a model: views subscribe and are told of each change.
// Main thread only: `set` calls the listeners right away, in the order they
// subscribed; a listener may subscribe or drop subscriptions while called.
template <class T>
class Observable {
public:
    using Listener = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    // Listeners run only when the new value differs from the old one.
    void set(T value) {
        if (value == value_) return;
        value_ = std::move(value);
        auto listeners = listeners_;  // a listener may change the list
        for (auto& weak : listeners)
            if (auto listener = weak.lock()) (*listener)(value_);
        std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    }

    [[nodiscard]] Subscription subscribe(Listener listener) {
        auto kept = std::make_shared<Listener>(std::move(listener));
        listeners_.push_back(kept);
        return Subscription(kept);
    }

private:
    T value_{};
    std::vector<std::weak_ptr<Listener>> listeners_;
};

}  // namespace Platform
