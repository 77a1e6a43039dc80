/*
 * Keeps the sign-in offer as JSON bytes in one keychain item. Reading, writing and removing all
 * address that item through the same query(), and each turns a KeychainError into a
 * HandoffStoreError, the type MacHandoff catches.
 */
#include "ZorurAza/SignInHandoff/HandoffKeychain.h"

namespace ZorurAza {

namespace {

// Unavailability stays a kind of its own because MacHandoff answers it with an outcome, while a
// status error, which keeps the keychain's code, goes on to the caller.
[[noreturn]] void rethrowAsStoreError(const Platform::KeychainError& error) {
    if (error.kind() == Platform::KeychainError::Kind::unavailable) throw HandoffStoreError::unavailable();
    throw HandoffStoreError::status(error.code());
}

}  // namespace

HandoffKeychain::HandoffKeychain(std::string accessGroup, std::shared_ptr<Platform::Keychain> keychain)
    : accessGroup_(std::move(accessGroup)), keychain_(std::move(keychain)) {}

std::optional<HandoffOffer> HandoffKeychain::read() {
    try {
        auto item = keychain_->read(query());
        if (!item) return std::nullopt;
        return HandoffOffer::decode(item->data);
    } catch (const Platform::KeychainError& error) {
        rethrowAsStoreError(error);
    }
}

void HandoffKeychain::write(const HandoffOffer& offer) {
    try {
        keychain_->write(query(), {offer.encoded(), std::string(label)});
    } catch (const Platform::KeychainError& error) {
        rethrowAsStoreError(error);
    }
}

void HandoffKeychain::remove() {
    try {
        keychain_->remove(query());
    } catch (const Platform::KeychainError& error) {
        rethrowAsStoreError(error);
    }
}

}  // namespace ZorurAza
