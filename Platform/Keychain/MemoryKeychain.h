#pragma once

#include "Platform/Keychain/Keychain.h"

#include <map>
#include <mutex>
#include <tuple>

namespace Platform {

// The in-memory twin of the keychain. `failWith` makes every later call throw
// that error (the stored items stay), until it is given none.
class MemoryKeychain : public Keychain {
public:
    std::optional<KeychainItem> read(const KeychainQuery& query) override;
    void write(const KeychainQuery& query, const KeychainItem& item) override;
    void remove(const KeychainQuery& query) override;

    void failWith(std::optional<KeychainError> error);
    // How many items are stored.
    std::size_t size() const;

private:
    using Key = std::tuple<std::string, std::string, std::optional<std::string>>;
    static Key keyOf(const KeychainQuery& query) { return {query.service, query.account, query.accessGroup}; }
    void throwIfFailing() const;

    mutable std::mutex lock_;
    std::map<Key, KeychainItem> items_;
    std::optional<KeychainError> failure_;
};

}  // namespace Platform
