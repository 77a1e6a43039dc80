#pragma once

#include "Platform/Keychain/Keychain.h"
#include "ZorurAza/AgentGrant/AgentSecretStore.h"

#include <memory>
#include <string>
#include <string_view>

namespace ZorurAza {

// The grant item shared with the assistant app: a generic-password item with
// service `AgentGrantKeychain::service`, the account and the access group
// below, the secret's UTF-8 bytes as its value and the grant id as its
// comment. The Secret Service keeps items on this machine only, so the item
// never leaves the device.
class AgentGrantKeychain : public AgentSecretStore {
public:
    static constexpr std::string_view service = "com.quillmere.notes.agent-grant";
    // The access group shared with the main app and the assistant app.
    static constexpr std::string_view group = "Z9X4K2W7Q5.com.quillmere.notes.shared";

    // The item lives in `keychain`; without one, in the session's Secret
    // Service.
    AgentGrantKeychain(std::string account, std::string accessGroup,
                       std::shared_ptr<Platform::Keychain> keychain = nullptr);

    const std::string& account() const { return account_; }
    const std::string& accessGroup() const { return accessGroup_; }

    std::optional<std::string> holder() override;
    // Replaces the item in one step: a failed write leaves the old item, so
    // the grant the assistant app relies on is never lost to a rewrite.
    void write(const std::string& secret, const std::string& grantID) override;
    void remove() override;

private:
    Platform::KeychainQuery query() const { return {std::string(service), account_, accessGroup_}; }

    std::string account_;
    std::string accessGroup_;
    std::shared_ptr<Platform::Keychain> keychain_;
};

}  // namespace ZorurAza
