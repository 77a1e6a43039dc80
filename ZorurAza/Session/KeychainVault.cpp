#include "ZorurAza/Session/KeychainVault.h"

#include "Platform/Log/BestEffort.h"

namespace ZorurAza {

KeychainVault::KeychainVault(std::string service, std::shared_ptr<Platform::Keychain> keychain)
    : service_(std::move(service)), keychain_(std::move(keychain)) {}

std::optional<Tokens> KeychainVault::load() noexcept {
    try {
        auto item = keychain_->read(query());
        if (!item) return std::nullopt;
        return Tokens::fromStoredBytes(item->data);
    } catch (const std::exception&) {
        // Whatever cannot be read reads as signed out.
        Platform::logFailure("session vault: reading the keychain", std::current_exception());
        return std::nullopt;
    }
}

void KeychainVault::save(const Tokens& tokens) {
    keychain_->write(query(), {tokens.storedBytes(), std::string(label)});
}

void KeychainVault::clear() noexcept {
    // Clearing never fails: an item that cannot be removed is left as it is.
    Platform::bestEffort("session vault: clearing the keychain", [&] { keychain_->remove(query()); });
}

}  // namespace ZorurAza
