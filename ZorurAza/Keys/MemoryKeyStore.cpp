/*
 * Keeps keys by account in a map, with each operation under one lock. Reading returns a copy, so
 * later writes and removals leave it unchanged.
 */
#include "ZorurAza/Keys/MemoryKeyStore.h"

namespace ZorurAza {

std::optional<KeptKey> MemoryKeyStore::read(const std::string& account) {
    std::lock_guard guard(lock);
    auto found = items.find(account);
    if (found == items.end()) return std::nullopt;
    return found->second;
}

void MemoryKeyStore::write(const std::string& account, const KeptKey& key) {
    std::lock_guard guard(lock);
    items[account] = key;
}

void MemoryKeyStore::remove(const std::string& account) {
    std::lock_guard guard(lock);
    items.erase(account);
}

}  // namespace ZorurAza
