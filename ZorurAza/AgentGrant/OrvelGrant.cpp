/*
 * Keeps the single stored item in step with the grants that exist. `connect` fills it, while
 * `revoked` and `reconcile` compare its grant id before removing it, so neither deletes the item
 * of a grant that is still live.
 */
#include "ZorurAza/AgentGrant/OrvelGrant.h"

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace ZorurAza::OrvelGrant {

Platform::Task<std::string> connect(MakeGrant make, RevokeGrant revoke, AgentSecretStore& store) {
    IssuedGrant issued = co_await make();
    std::exception_ptr writeFailure;
    try {
        store.write(issued.secret, issued.grantID);
    } catch (...) {
        // The error is carried out of the handler because a coroutine may not `co_await` inside a
        // catch block, and the revocation has to be awaited.
        writeFailure = std::current_exception();
    }
    if (!writeFailure) co_return std::move(issued.grantID);

    // A grant whose secret is stored nowhere is of no use to anyone: take it
    // back before reporting the write's failure.
    try {
        co_await revoke(issued.grantID);
    } catch (const std::exception&) {
        Platform::logFailure("agents: orvel", std::current_exception());
    }
    std::rethrow_exception(writeFailure);
}

void revoked(const std::string& grantID, AgentSecretStore& store) {
    std::optional<std::string> held;
    try {
        held = store.holder();
    } catch (const AgentSecretStoreError& error) {
        if (error.kind() != AgentSecretStoreError::Kind::unavailable) throw;
        Platform::logFailure("agents: keychain item kept", std::current_exception());
        return;
    }
    // Outside the try, so an `unavailable` from the removal itself reaches the caller.
    if (held && *held == grantID) store.remove();
}

void reconcile(const std::vector<std::string>& live, AgentSecretStore& store) {
    auto held = store.holder();
    // An empty `live` list therefore removes any held item.
    if (!held || std::find(live.begin(), live.end(), *held) != live.end()) return;
    store.remove();
}

}  // namespace ZorurAza::OrvelGrant
