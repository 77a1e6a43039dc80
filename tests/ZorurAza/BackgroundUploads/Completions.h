/*
 * Gathers upload completions under one mutex, so a test can read them while others still arrive on
 * other threads. The function from callback() appends an entry and wakes any waitFor; waitFor and
 * all return copies, so the caller reads without the lock. The two free functions turn a stored
 * exception into a value a test can compare or print.
 */
#pragma once

#include "Platform/Bytes.h"
#include "ZorurAza/BackgroundUploads/BackgroundUploads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Collects what a transport's completion callback receives, from any thread.
class Completions {
public:
    struct One {
        std::string description;
        std::optional<std::int64_t> status;
        std::string body;
        std::exception_ptr error;
    };

    // The function captures this, so the collector must outlive every transport that may still
    // call it.
    ZorurAza::BackgroundUploads::Completion callback() {
        return [this](const std::string& description, std::optional<std::int64_t> status, const Platform::Bytes& body,
                      std::exception_ptr error) {
            std::lock_guard guard(lock_);
            all_.push_back({description, status, Platform::toString(body), error});
            changed_.notify_all();
        };
    }

    // Waits until `count` completions came (a guard against a hang, not a
    // pause: it returns as soon as they are there).
    std::vector<One> waitFor(std::size_t count) {
        // After 60 seconds this returns whatever came, perhaps fewer than count, so callers check
        // the size before indexing.
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(60), [&] { return all_.size() >= count; });
        return all_;
    }

    std::vector<One> all() {
        std::lock_guard guard(lock_);
        return all_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<One> all_;
};

// No error and an error that is not an HttpError both give nullopt; a test that must tell them
// apart has to look at the pointer itself.
inline std::optional<Platform::HttpErrorCode> errorCode(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const Platform::HttpError& e) {
        return e.code();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

inline std::string errorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}
