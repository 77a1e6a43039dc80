#pragma once

#include "ZorurAza/AgentGrant/AgentSecretStore.h"
#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"

#include <mutex>
#include <optional>
#include <string>

namespace ZorurAza {

// The in-memory twin of the grant item. Thread-safe.
class MemoryAgentSecretStore : public AgentSecretStore {
public:
    std::optional<std::string> holder() override;
    // Throws the error set by `setFailWrites` and stores nothing, when one is set.
    void write(const std::string& secret, const std::string& grantID) override;
    void remove() override;

    // Makes every later write fail with `error` (none: writes succeed again).
    void setFailWrites(std::optional<AgentSecretStoreError> error);
    // The stored secret; none when there is no item.
    std::optional<std::string> secret() const;

private:
    struct Item {
        std::string secret;
        std::string grantID;
    };

    mutable std::mutex lock_;
    std::optional<Item> item_;
    std::optional<AgentSecretStoreError> failWrites_;
};

}  // namespace ZorurAza
