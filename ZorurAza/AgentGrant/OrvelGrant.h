#pragma once

#include "Platform/Async/Task.h"
#include "ZorurAza/AgentGrant/AgentSecretStore.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The grant that the assistant app `orvel` holds through the shared keychain
// item: issued and stored, forgotten when revoked, dropped when the core no
// longer lists it.
namespace ZorurAza::OrvelGrant {

// The item's account, and the name under which the core issues the grant.
inline constexpr std::string_view name = "orvel";

// The assistant app's identifiers, release first, then debug (the release
// one followed by ".debug"); on Linux they name its desktop files.
inline constexpr std::array<std::string_view, 2> bundleIDs = {"com.quillmere.orvel", "com.quillmere.orvel.debug"};

// A grant the core has just issued.
struct IssuedGrant {
    std::string grantID;
    std::string secret;
};

using MakeGrant = std::function<Platform::Task<IssuedGrant>()>;
using RevokeGrant = std::function<Platform::Task<void>(std::string grantID)>;

// Issues a grant through `make` and stores its secret in `store`; gives the
// grant id. A failure of `make` is passed on and nothing is written. When
// the write fails, the grant is revoked first (its failure only logged), so
// that no grant is left without its stored secret, and the write's error is
// thrown. `store` must outlive the task.
Platform::Task<std::string> connect(MakeGrant make, RevokeGrant revoke, AgentSecretStore& store);

// Forgets the stored grant once grant `grantID` has been revoked: removes
// the item when it holds exactly that grant, leaves another grant's item
// alone. An unreachable keychain is nothing to forget; every other failure,
// and every failure of the removal, is thrown (AgentSecretStoreError).
void revoked(const std::string& grantID, AgentSecretStore& store);

// Removes the item when its grant is not among `live`. Throws the store's
// failures (AgentSecretStoreError), `unavailable` included.
void reconcile(const std::vector<std::string>& live, AgentSecretStore& store);

}  // namespace ZorurAza::OrvelGrant
