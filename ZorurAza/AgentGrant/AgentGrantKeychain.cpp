#include "ZorurAza/AgentGrant/AgentGrantKeychain.h"

#include "Platform/Keychain/SecretServiceKeychain.h"
#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"

#include <openssl/crypto.h>

#include <utility>

namespace ZorurAza {

namespace {

// Wipes a buffer that held a grant's secret.
void wipe(Platform::Bytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Runs one keychain call, giving its failure as the store's error.
template <class Call>
auto mapped(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const Platform::KeychainError& error) {
        if (error.kind() == Platform::KeychainError::Kind::unavailable) throw AgentSecretStoreError::unavailable();
        throw AgentSecretStoreError::status(error.code());
    }
}

}  // namespace

AgentGrantKeychain::AgentGrantKeychain(std::string account, std::string accessGroup,
                                       std::shared_ptr<Platform::Keychain> keychain)
    : account_(std::move(account)),
      accessGroup_(std::move(accessGroup)),
      keychain_(keychain ? std::move(keychain) : std::make_shared<Platform::SecretServiceKeychain>()) {}

std::optional<std::string> AgentGrantKeychain::holder() {
    auto item = mapped([&] { return keychain_->read(query()); });
    if (!item) return std::nullopt;
    // Only the comment is wanted; the secret that came with it goes at once.
    wipe(item->data);
    return std::move(item->comment);
}

void AgentGrantKeychain::write(const std::string& secret, const std::string& grantID) {
    Platform::KeychainItem item{Platform::toBytes(secret), grantID};
    try {
        mapped([&] { keychain_->write(query(), item); });
    } catch (const AgentSecretStoreError&) {
        wipe(item.data);
        throw;
    }
    wipe(item.data);
}

void AgentGrantKeychain::remove() {
    mapped([&] { keychain_->remove(query()); });
}

}  // namespace ZorurAza
