#pragma once

#include <optional>
#include <string>

namespace ZorurAza {

// Where the secret of the grant handed to the assistant app is kept. Every
// operation throws AgentSecretStoreError.
class AgentSecretStore {
public:
    virtual ~AgentSecretStore() = default;

    // The grant id of the stored item; none when there is no item. The
    // secret is never read back.
    virtual std::optional<std::string> holder() = 0;
    // Replaces whatever is stored by this secret and grant id.
    virtual void write(const std::string& secret, const std::string& grantID) = 0;
    // Deletes the stored item; no item is no failure.
    virtual void remove() = 0;
};

}  // namespace ZorurAza
