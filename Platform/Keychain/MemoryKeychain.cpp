/*
 * Keeps the items in a map, with one mutex held for the whole of each public call. Reading,
 * writing and removing check the set failure first, so a failing call leaves the map as it was.
 */
#include "Platform/Keychain/MemoryKeychain.h"

namespace Platform {

// The caller must hold lock_. A copy is thrown, so the stored error also meets later calls.
void MemoryKeychain::throwIfFailing() const {
    if (failure_) throw *failure_;
}

std::optional<KeychainItem> MemoryKeychain::read(const KeychainQuery& query) {
    std::lock_guard guard(lock_);
    throwIfFailing();
    auto found = items_.find(keyOf(query));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void MemoryKeychain::write(const KeychainQuery& query, const KeychainItem& item) {
    std::lock_guard guard(lock_);
    throwIfFailing();
    items_[keyOf(query)] = item;
}

void MemoryKeychain::remove(const KeychainQuery& query) {
    std::lock_guard guard(lock_);
    throwIfFailing();
    items_.erase(keyOf(query));
}

void MemoryKeychain::failWith(std::optional<KeychainError> error) {
    std::lock_guard guard(lock_);
    failure_ = std::move(error);
}

std::size_t MemoryKeychain::size() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

}  // namespace Platform
