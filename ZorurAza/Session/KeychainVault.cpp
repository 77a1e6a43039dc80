#include "ZorurAza/Session/KeychainVault.h"

namespace ZorurAza {

KeychainVault::KeychainVault(std::string service, std::shared_ptr<Platform::Keychain> keychain)
    : service_(std::move(service)), keychain_(std::move(keychain)) {}

std::optional<Tokens> KeychainVault::load() noexcept {
    try {
        auto item = keychain_->read(query());
        if (!item) return std::nullopt;
        return Tokens::fromStoredBytes(item->data);
    } catch (...) {
        return std::nullopt;
    }
}

void KeychainVault::save(const Tokens& tokens) { keychain_->write(query(), {tokens.storedBytes(), std::nullopt}); }

void KeychainVault::clear() noexcept {
    try {
        keychain_->remove(query());
    } catch (...) {
        // Clearing never fails: an item that cannot be removed is left as it is.
    }
}

}  // namespace ZorurAza
