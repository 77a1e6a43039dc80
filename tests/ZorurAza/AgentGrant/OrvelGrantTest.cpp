/*
 * Tests how a grant is issued, stored, revoked and reconciled. The connect tests pair a scripted
 * issuer with a memory store and run the coroutine to its end on a manual executor, then inspect
 * the result, the store and the recorded revocations. The revoked and reconcile tests use the
 * keychain-backed store over an in-memory keychain, so that keychain failures can be injected and
 * their different handling compared.
 */
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/AgentGrant/AgentGrantKeychain.h"
#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"
#include "ZorurAza/AgentGrant/MemoryAgentSecretStore.h"
#include "ZorurAza/AgentGrant/OrvelGrant.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using Platform::KeychainError;
using Platform::ManualExecutor;
using Platform::Task;
using ZorurAza::AgentGrantKeychain;
using ZorurAza::AgentSecretStoreError;
using ZorurAza::MemoryAgentSecretStore;
namespace OrvelGrant = ZorurAza::OrvelGrant;

// Stands in for the side that issues and revokes grants. An optional left empty means success; a
// set one is the message of the exception thrown. The callables it hands out capture `this`, so
// the fake must outlive every task made from them.
struct IssuerFake {
    std::optional<std::string> makeFailure;
    std::optional<std::string> revokeFailure;
    std::vector<std::string> revokedIDs;
    int made = 0;

    OrvelGrant::MakeGrant make() {
        return [this]() -> Task<OrvelGrant::IssuedGrant> {
            ++made;
            // Thrown inside the coroutine body, so the failure belongs to the task and not to the
            // call that created it.
            if (makeFailure) throw std::runtime_error(*makeFailure);
            co_return OrvelGrant::IssuedGrant{"grant-42", "sk-secret-42"};
        };
    }
    OrvelGrant::RevokeGrant revoke() {
        return [this](std::string grantID) -> Task<void> {
            // Recorded before the possible failure, so an attempt that fails is still counted.
            revokedIDs.push_back(grantID);
            if (revokeFailure) throw std::runtime_error(*revokeFailure);
            co_return;
        };
    }
};

// Runs connect to its end on a manual executor.
Platform::JoinHandle<std::string> runConnect(IssuerFake& issuer, ZorurAza::AgentSecretStore& store) {
    ManualExecutor executor;
    auto handle = Platform::spawn(executor, OrvelGrant::connect(issuer.make(), issuer.revoke(), store));
    // The fakes never wait for anything outside, so running the ready work is enough to finish
    // connect.
    executor.runReady();
    EXPECT_TRUE(handle.isDone());
    // A failure of connect is not thrown here; it comes out when the caller asks the handle for
    // its result.
    return handle;
}

// An empty revocation list matters as much as the stored values: a successful connect must not
// undo its own grant.
TEST(OrvelGrantConnect, StoresTheIssuedSecretAndGivesItsGrantID) {
    IssuerFake issuer;
    MemoryAgentSecretStore store;
    auto handle = runConnect(issuer, store);
    EXPECT_EQ(handle.result(), "grant-42");
    EXPECT_EQ(store.holder(), "grant-42");
    EXPECT_EQ(store.secret(), "sk-secret-42");
    EXPECT_TRUE(issuer.revokedIDs.empty());
}

// When the secret cannot be stored, the new grant is of no use and must be revoked. The second
// round makes the revocation fail as well, and the caller must still receive the write error, not
// "core gone".
TEST(OrvelGrantConnect, AFailedWriteRevokesTheGrantOnceAndReportsTheWriteError) {
    for (bool revokeFails : {false, true}) {
        SCOPED_TRACE(revokeFails ? "revoke fails too" : "revoke succeeds");
        TestSupport::LogCapture log;
        IssuerFake issuer;
        if (revokeFails) issuer.revokeFailure = "core gone";
        MemoryAgentSecretStore store;
        store.setFailWrites(AgentSecretStoreError::unavailable());
        auto handle = runConnect(issuer, store);
        try {
            handle.result();
            FAIL() << "connect succeeded";
        } catch (const AgentSecretStoreError& error) {
            EXPECT_EQ(error, AgentSecretStoreError::unavailable());
        }
        // Comparing the whole list proves one attempt only, so a failed revocation is not retried.
        EXPECT_EQ(issuer.revokedIDs, std::vector<std::string>{"grant-42"});
        EXPECT_EQ(store.holder(), std::nullopt);
        // The revocation's failure must appear in the log exactly in the round where it happens.
        EXPECT_EQ(log.contains("agents: orvel: core gone"), revokeFails);
        // The issued secret must stay out of the log in both rounds.
        EXPECT_FALSE(log.contains("sk-secret-42"));
    }
}

// With no grant issued there is nothing to store or revoke, so the older secret must remain and no
// revocation may be recorded.
TEST(OrvelGrantConnect, AFailedIssueIsPassedOnAndTouchesNothing) {
    IssuerFake issuer;
    issuer.makeFailure = "not signed in";
    MemoryAgentSecretStore store;
    store.write("older-secret", "grant-1");
    auto handle = runConnect(issuer, store);
    EXPECT_THROW(
        {
            try {
                handle.result();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "not signed in");
                // The message is checked first, then the exception is thrown on so that
                // EXPECT_THROW can check its type.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(store.secret(), "older-secret");
    EXPECT_TRUE(issuer.revokedIDs.empty());
}

// The grant item over a keychain twin, with the item of `heldBy` in place.
struct KeychainStore {
    // Declared before `store`, because members are initialised in declaration order and the store
    // is built from this pointer.
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    AgentGrantKeychain store{"orvel", std::string(AgentGrantKeychain::group), keychain};

    explicit KeychainStore(std::optional<std::string> heldBy) {
        // Written through the store itself, so the item lies where the store will look for it.
        // With nullopt the keychain stays empty.
        if (heldBy) store.write("secret", *heldBy);
    }
};

// The item may go only when its id equals the revoked one exactly: revoking "grant-2" or "GRANT-1"
// leaves "grant-1" in place. Revoking with no item stored changes nothing.
TEST(OrvelGrant, RevokedForgetsOnlyItsOwnGrant) {
    struct Case {
        const char* name;
        std::optional<std::string> held;
        std::string revoked;
        std::optional<std::string> left;
    };
    for (const auto& test : {
             Case{"same id", "grant-1", "grant-1", std::nullopt},
             Case{"another grant's item", "grant-1", "grant-2", "grant-1"},
             Case{"ids differ only in case", "grant-1", "GRANT-1", "grant-1"},
             Case{"no item", std::nullopt, "grant-1", std::nullopt},
         }) {
        SCOPED_TRACE(test.name);
        KeychainStore item(test.held);
        OrvelGrant::revoked(test.revoked, item.store);
        EXPECT_EQ(item.store.holder(), test.left);
    }
}

// The item stays only while its id is among the live ones, at any position in the list. An empty
// list means that no grant is live, so it removes the item too.
TEST(OrvelGrant, ReconcileRemovesAnItemWhoseGrantIsGone) {
    struct Case {
        const char* name;
        std::optional<std::string> held;
        std::vector<std::string> live;
        std::optional<std::string> left;
    };
    for (const auto& test : {
             Case{"empty live list", "grant-1", {}, std::nullopt},
             Case{"grant gone", "grant-1", {"grant-2", "grant-3"}, std::nullopt},
             Case{"grant live", "grant-1", {"grant-2", "grant-1"}, "grant-1"},
             Case{"no item", std::nullopt, {}, std::nullopt},
         }) {
        SCOPED_TRACE(test.name);
        KeychainStore item(test.held);
        OrvelGrant::reconcile(test.live, item.store);
        EXPECT_EQ(item.store.holder(), test.left);
    }
}

// The two calls differ for an unavailable keychain only: revoked passes over it silently, while
// reconcile throws.
TEST(OrvelGrant, AnUnreachableKeychainIsNothingToForgetButReconcileReportsIt) {
    KeychainStore item("grant-1");
    item.keychain->failWith(KeychainError::unavailable());
    EXPECT_NO_THROW(OrvelGrant::revoked("grant-1", item.store));
    try {
        OrvelGrant::reconcile({}, item.store);
        FAIL() << "reconcile passed over an unreachable keychain";
    } catch (const AgentSecretStoreError& error) {
        EXPECT_EQ(error, AgentSecretStoreError::unavailable());
    }

    // Any other keychain failure is passed on by both.
    item.keychain->failWith(KeychainError::failure(3, "locked"));
    EXPECT_THROW(OrvelGrant::revoked("grant-1", item.store), AgentSecretStoreError);
    EXPECT_THROW(OrvelGrant::reconcile({}, item.store), AgentSecretStoreError);
    // With the failure cleared, the item must still be there, so none of the failed calls removed
    // it.
    item.keychain->failWith(std::nullopt);
    EXPECT_EQ(item.store.holder(), "grant-1");
}

// Relies on the order of bundleIDs: the release identifier at index 0, the debug one at index 1.
TEST(OrvelGrant, TheDebugIdentifierFollowsTheReleaseOne) {
    EXPECT_EQ(std::string(OrvelGrant::bundleIDs[1]), std::string(OrvelGrant::bundleIDs[0]) + ".debug");
}

}  // namespace
