#pragma once

#include "ZorurAza/Session/TokenVault.h"

#include <mutex>

namespace ZorurAza {

// The tokens in memory only. It takes a lock of its own: a session calls its
// vault from the refreshing thread and from its callers at once.
class MemoryVault : public TokenVault {
public:
    MemoryVault() = default;
    explicit MemoryVault(std::optional<Tokens> t) : t_(std::move(t)) {}

    std::optional<Tokens> load() noexcept override {
        std::lock_guard guard(lock_);
        return t_;
    }
    void save(const Tokens& tokens) override {
        std::lock_guard guard(lock_);
        t_ = tokens;
    }
    void clear() noexcept override {
        std::lock_guard guard(lock_);
        t_.reset();
    }

private:
    std::mutex lock_;
    std::optional<Tokens> t_;
};

}  // namespace ZorurAza
