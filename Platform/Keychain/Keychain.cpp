/*
 * Composes the text for what() once, in the constructor both factories go through, so what() only
 * returns a pointer into the stored string.
 */
#include "Platform/Keychain/Keychain.h"

namespace Platform {

KeychainError::KeychainError(Kind kind, int code, std::string message)
    : kind_(kind), code_(code), message_(std::move(message)) {
    if (kind_ == Kind::unavailable) {
        description_ = "the keychain is unavailable";
    } else {
        // With code 5 and message "denied" the text becomes "the keychain answered 5: denied".
        description_ = "the keychain answered " + std::to_string(code_);
    }
    if (!message_.empty()) description_ += ": " + message_;
}

KeychainError KeychainError::unavailable(std::string message) { return {Kind::unavailable, 0, std::move(message)}; }

KeychainError KeychainError::failure(int code, std::string message) {
    return {Kind::failure, code, std::move(message)};
}

}  // namespace Platform
