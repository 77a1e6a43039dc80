#pragma once

#include "ZorurAza/SignInHandoff/HandoffOffer.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace ZorurAza {

// A hand-over store that cannot be used: `status`, the keychain answered
// with that code; `unavailable`, this program cannot use the shared keychain.
class HandoffStoreError : public std::exception {
public:
    enum class Case { status, unavailable };

    static HandoffStoreError status(std::int32_t code) { return {Case::status, code}; }
    static HandoffStoreError unavailable() { return {Case::unavailable, 0}; }

    Case kind() const { return kind_; }
    std::int32_t code() const { return code_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    HandoffStoreError(Case kind, std::int32_t code)
        : kind_(kind),
          code_(code),
          description_(kind == Case::unavailable ? "the shared keychain is unavailable"
                                                 : "the shared keychain answered " + std::to_string(code)) {}

    Case kind_;
    std::int32_t code_;
    std::string description_;
};

// Where the main app's offer lives. Each may throw HandoffStoreError.
class HandoffStore {
public:
    virtual ~HandoffStore() = default;
    virtual std::optional<HandoffOffer> read() = 0;
    // Replaces the stored offer.
    virtual void write(const HandoffOffer& offer) = 0;
    // No stored offer is fine.
    virtual void remove() = 0;
};

}  // namespace ZorurAza
