/*
 * Keeps one optional item behind a mutex, which every method holds for its whole body, so a reader
 * sees a secret and grant id from the same write.
 */
#include "ZorurAza/AgentGrant/MemoryAgentSecretStore.h"

namespace ZorurAza {

std::optional<std::string> MemoryAgentSecretStore::holder() {
    std::lock_guard guard(lock_);
    if (!item_) return std::nullopt;
    return item_->grantID;
}

void MemoryAgentSecretStore::write(const std::string& secret, const std::string& grantID) {
    std::lock_guard guard(lock_);
    // Thrown before the assignment, so an item stored earlier survives a failed write. The error
    // stays set for later writes.
    if (failWrites_) throw *failWrites_;
    item_ = Item{secret, grantID};
}

void MemoryAgentSecretStore::remove() {
    std::lock_guard guard(lock_);
    item_.reset();
}

void MemoryAgentSecretStore::setFailWrites(std::optional<AgentSecretStoreError> error) {
    std::lock_guard guard(lock_);
    failWrites_ = std::move(error);
}

std::optional<std::string> MemoryAgentSecretStore::secret() const {
    std::lock_guard guard(lock_);
    if (!item_) return std::nullopt;
    return item_->secret;
}

}  // namespace ZorurAza
