#pragma once

#include "ZorurAza/Keys/PersonKeyStore.h"

#include <map>
#include <mutex>

namespace ZorurAza {

// Kept keys in memory, for tests and for clients without a keychain. Never
// throws; safe from any thread.
class MemoryKeyStore : public PersonKeyStore {
public:
    MemoryKeyStore() = default;

    std::optional<KeptKey> read(const std::string& account) override;
    void write(const std::string& account, const KeptKey& key) override;
    void remove(const std::string& account) override;

private:
    std::mutex lock;
    std::map<std::string, KeptKey> items;
};

}  // namespace ZorurAza
