#pragma once

#include "Platform/Bytes.h"

#include <exception>
#include <optional>
#include <string>

namespace Platform {

// Names one generic-password item. Items with the same three names are the
// same item; an item without an access group is not the item of any group.
struct KeychainQuery {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;
};

// What one item holds.
struct KeychainItem {
    Bytes data;
    std::optional<std::string> comment;

    friend bool operator==(const KeychainItem&, const KeychainItem&) = default;
};

// A keychain that cannot be used. `unavailable`: this program cannot reach
// the keychain at all (no secret service, no session bus); `failure`: the
// keychain answered with an error, carried with its code and message.
class KeychainError : public std::exception {
public:
    enum class Kind { unavailable, failure };

    static KeychainError unavailable(std::string message = {});
    static KeychainError failure(int code, std::string message);

    Kind kind() const { return kind_; }
    int code() const { return code_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    KeychainError(Kind kind, int code, std::string message);

    Kind kind_;
    int code_;
    std::string message_;
    std::string description_;
};

// Generic-password items: read, replace, remove. An item that is not there
// reads as none and removes as nothing; a write replaces the item in one
// step, so a failed write leaves the old item in place. Implementations are
// thread-safe.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Throws KeychainError.
    virtual std::optional<KeychainItem> read(const KeychainQuery& query) = 0;
    // Throws KeychainError.
    virtual void write(const KeychainQuery& query, const KeychainItem& item) = 0;
    // Throws KeychainError.
    virtual void remove(const KeychainQuery& query) = 0;
};

}  // namespace Platform
