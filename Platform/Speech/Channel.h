#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace Platform {

// A queue between one producer and one consumer on different threads. The
// consumer waits for the next value, the end (optionally carrying an error)
// or a stop request. Unbounded by default; with a capacity the producer
// waits while that many values are queued, so that a fast producer does not
// hold what a slow consumer has yet to take. A consumer that stops taking
// values ends the channel, which lets a waiting producer go.
template <class T>
class Channel {
public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit Channel(std::size_t capacity = unbounded) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Values sent after the end, or while stopped waiting for room, are
    // dropped; the answer tells whether the value was taken.
    bool send(T value, std::stop_token stop = {}) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [&] { return values_.size() < capacity_ || finished_; });
            if (finished_ || values_.size() >= capacity_) return false;
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
        return true;
    }

    // Ends the channel once; a later call changes nothing.
    void finish(std::exception_ptr error = nullptr) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            error_ = std::move(error);
        }
        changed_.notify_all();
    }

    bool finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    // The next value; none at the end or when stopped. An end that carries an
    // error throws it once every value before it has been taken.
    std::optional<T> receive(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return !values_.empty() || finished_; });
        if (!values_.empty()) {
            T value = std::move(values_.front());
            values_.pop_front();
            lock.unlock();
            changed_.notify_all();  // room for a waiting producer
            return value;
        }
        if (finished_ && error_) std::rethrow_exception(error_);
        return std::nullopt;
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<T> values_;
    bool finished_ = false;
    std::exception_ptr error_;
};

}  // namespace Platform
