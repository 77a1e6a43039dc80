#pragma once

#include "Platform/Keychain/Keychain.h"

#include <mutex>

namespace Platform {

// The keychain over the Secret Service of the session bus (libsecret). Each
// item carries the attributes "service", "account" and "access_group" (empty
// for none) in one schema of this program's; its label holds the comment.
// A write stores over the item with the same attributes, which the Secret
// Service does in one step.
class SecretServiceKeychain : public Keychain {
public:
    std::optional<KeychainItem> read(const KeychainQuery& query) override;
    void write(const KeychainQuery& query, const KeychainItem& item) override;
    void remove(const KeychainQuery& query) override;

private:
    // libsecret's blocking calls run one at a time per keychain.
    std::mutex lock_;
};

}  // namespace Platform
