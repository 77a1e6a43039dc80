/*
 * Holds at most one offer behind a mutex, so threads can share the store; a write replaces the
 * offer whole, and removing when there is none changes nothing.
 */
#pragma once

#include "ZorurAza/SignInHandoff/HandoffStore.h"

#include <mutex>

namespace ZorurAza {

// The offer in memory; never fails.
class MemoryHandoffStore : public HandoffStore {
public:
    explicit MemoryHandoffStore(std::optional<HandoffOffer> offer = std::nullopt) : offer_(std::move(offer)) {}

    std::optional<HandoffOffer> read() override {
        std::lock_guard guard(lock_);
        // The returned copy is made before the guard unlocks.
        return offer_;
    }
    void write(const HandoffOffer& offer) override {
        std::lock_guard guard(lock_);
        offer_ = offer;
    }
    void remove() override {
        std::lock_guard guard(lock_);
        offer_.reset();
    }

private:
    std::mutex lock_;
    std::optional<HandoffOffer> offer_;
};

}  // namespace ZorurAza
