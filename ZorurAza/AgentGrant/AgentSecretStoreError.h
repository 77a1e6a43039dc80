#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace ZorurAza {

// A failure of the agent-grant store. `unavailable`: the keychain cannot be
// reached (no Secret Service on the session bus); `status`: any other
// keychain failure, with the keychain's code. It describes itself by its
// case alone: "unavailable" or "status(<code>)".
class AgentSecretStoreError : public std::exception {
public:
    enum class Kind { status, unavailable };

    static AgentSecretStoreError unavailable() { return AgentSecretStoreError(Kind::unavailable, 0); }
    static AgentSecretStoreError status(std::int32_t code) { return AgentSecretStoreError(Kind::status, code); }

    Kind kind() const { return kind_; }
    // The keychain's code; 0 for `unavailable`.
    std::int32_t code() const { return code_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const AgentSecretStoreError& left, const AgentSecretStoreError& right) {
        return left.kind_ == right.kind_ && left.code_ == right.code_;
    }

private:
    AgentSecretStoreError(Kind kind, std::int32_t code);

    Kind kind_;
    std::int32_t code_;
    std::string description_;
};

}  // namespace ZorurAza
