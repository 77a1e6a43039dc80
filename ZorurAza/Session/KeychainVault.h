#pragma once

#include "Platform/Keychain/Keychain.h"
#include "ZorurAza/Session/TokenVault.h"

#include <memory>
#include <string>
#include <string_view>

namespace ZorurAza {

// The tokens in one generic-password item: service `service`, account
// "session", no access group.
class KeychainVault : public TokenVault {
public:
    // The item's name in the person's keyring (Seahorse, KWallet).
    static constexpr std::string_view label = "tavo helper: session";

    KeychainVault(std::string service, std::shared_ptr<Platform::Keychain> keychain);

    const std::string& service() const { return service_; }

    std::optional<Tokens> load() noexcept override;
    // Replaces the item in one step, so a failed save keeps the old tokens.
    // Throws Platform::KeychainError.
    void save(const Tokens& tokens) override;
    void clear() noexcept override;

private:
    Platform::KeychainQuery query() const { return {service_, "session", std::nullopt}; }

    std::string service_;
    std::shared_ptr<Platform::Keychain> keychain_;
};

}  // namespace ZorurAza
