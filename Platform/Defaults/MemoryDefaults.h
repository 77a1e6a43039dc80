/*
 * Holds defaults in a map in memory, with the same answers for missing keys as a stored version
 * and nothing written to disk. One mutex is taken by each call, so calls from several threads run
 * one after another.
 */
#pragma once

#include "Platform/Defaults/Defaults.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace Platform {

// Defaults that last as long as the object: the twin for tests.
class MemoryDefaults : public Defaults {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override {
        std::lock_guard guard(lock_);
        auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        // Copied out while the lock is held, so later changes do not reach the caller's value.
        return found->second;
    }
    void set(const std::string& key, const nlohmann::json& value) override {
        std::lock_guard guard(lock_);
        values_[key] = value;
    }
    void remove(const std::string& key) override {
        std::lock_guard guard(lock_);
        values_.erase(key);
    }

private:
    // Mutable so that the const reader can lock it.
    mutable std::mutex lock_;
    std::map<std::string, nlohmann::json> values_;
};

}  // namespace Platform
