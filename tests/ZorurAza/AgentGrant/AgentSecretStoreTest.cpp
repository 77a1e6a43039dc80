/*
 * Checks that the stores for an agent's secret behave alike, whether backed by the Secret Service,
 * an in-memory keychain or plain memory. A parameterised fixture runs one contract over all three.
 * The remaining tests go below the store interface: they seed or break an in-memory keychain
 * directly and watch what the keychain-backed store reads, keeps and throws, and they pin down the
 * error type and the memory store's failure switch.
 */
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Keychain/SecretServiceKeychain.h"
#include "ZorurAza/AgentGrant/AgentGrantKeychain.h"
#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"
#include "ZorurAza/AgentGrant/MemoryAgentSecretStore.h"
#include "ZorurAza/AgentGrant/OrvelGrant.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Platform::KeychainError;
using Platform::KeychainItem;
using Platform::KeychainQuery;
using ZorurAza::AgentGrantKeychain;
using ZorurAza::AgentSecretStore;
using ZorurAza::AgentSecretStoreError;
using ZorurAza::MemoryAgentSecretStore;

// The service, account and group under which the store is expected to keep its item. Tests use it
// to reach the keychain behind the store's back, so it must match what AgentGrantKeychain builds
// from its own arguments.
const KeychainQuery grantItem{std::string(AgentGrantKeychain::service), "orvel",
                              std::string(AgentGrantKeychain::group)};

// The keychain item and its twin keep one grant the same way.
class AgentSecretStoreContract : public testing::TestWithParam<std::string> {
protected:
    // Builds the store named by the parameter. "memory-store" returns early and leaves `keychain`
    // null, which the test body uses to tell the two kinds of store apart.
    void SetUp() override {
        if (GetParam() == "memory-store") {
            store = std::make_unique<MemoryAgentSecretStore>();
            return;
        }
        if (GetParam() == "secret-service") {
            keychain = std::make_shared<Platform::SecretServiceKeychain>();
        } else {
            keychain = std::make_shared<Platform::MemoryKeychain>();
        }
        store = std::make_unique<AgentGrantKeychain>(std::string(ZorurAza::OrvelGrant::name),
                                                     std::string(AgentGrantKeychain::group), keychain);
        // A Secret Service item can outlive the process, so one left by an earlier run must go
        // before the test expects an empty store.
        store->remove();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp threw, in which case there may be no store
        // yet.
        if (store) store->remove();
    }

    // What the item holds, read as the assistant app reads it.
    std::optional<KeychainItem> item() const { return keychain->read(grantItem); }

    // Null for "memory-store"; item() dereferences it, so call that only after checking.
    std::shared_ptr<Platform::Keychain> keychain;
    std::unique_ptr<AgentSecretStore> store;
};

// Walks one store through empty, written, overwritten and removed. Removing from an empty store
// must be harmless, because SetUp and TearDown both rely on it.
TEST_P(AgentSecretStoreContract, WritesReplaceOneItemAndRemoveEmptiesIt) {
    EXPECT_EQ(store->holder(), std::nullopt);
    EXPECT_NO_THROW(store->remove()) << "no item is no failure";

    store->write("secret-1", "grant-1");
    EXPECT_EQ(store->holder(), "grant-1");
    // The accent, quote and backslash would show up any encoding or escaping mistake on the way to
    // the store and back.
    store->write("sécret 2 \"\\", "grant-2");
    EXPECT_EQ(store->holder(), "grant-2");
    if (keychain) {
        // One item, holding the second secret's UTF-8 bytes and its grant id
        // as the comment, under the service, account and group.
        EXPECT_EQ(item(), (KeychainItem{Platform::toBytes("sécret 2 \"\\"), "grant-2"}));
    } else {
        // The cast holds because only the "memory-store" parameter leaves `keychain` null.
        EXPECT_EQ(static_cast<MemoryAgentSecretStore&>(*store).secret(), "sécret 2 \"\\");
    }

    store->remove();
    EXPECT_EQ(store->holder(), std::nullopt);
    if (keychain) {
        EXPECT_EQ(item(), std::nullopt);
    }
}

// The parameters contain hyphens, which GoogleTest does not accept in test names, so the last
// argument maps each to a plain name.
INSTANTIATE_TEST_SUITE_P(Stores, AgentSecretStoreContract,
                         testing::Values("secret-service", "memory-keychain", "memory-store"), [](const auto& info) {
                             if (info.param == "secret-service") return std::string("SecretService");
                             if (info.param == "memory-keychain") return std::string("MemoryKeychain");
                             return std::string("MemoryStore");
                         });

// Seeds the keychain directly, since a missing comment is a state that the store's own
// two-argument write does not express. The secret is present in both steps, so only the comment
// can account for the different answers.
TEST(AgentGrantKeychain, HolderReadsOnlyTheComment) {
    auto keychain = std::make_shared<Platform::MemoryKeychain>();
    AgentGrantKeychain store("orvel", std::string(AgentGrantKeychain::group), keychain);
    keychain->write(grantItem, {Platform::toBytes("the-secret"), std::nullopt});
    EXPECT_EQ(store.holder(), std::nullopt) << "an item without a comment holds no known grant";
    keychain->write(grantItem, {Platform::toBytes("the-secret"), "grant-7"});
    EXPECT_EQ(store.holder(), "grant-7");
    // Another account or group is another item.
    AgentGrantKeychain elsewhere("orvel", "OTHER.group", keychain);
    EXPECT_EQ(elsewhere.holder(), std::nullopt);
}

// A keychain whose writes fail while everything else works: a write that
// first deleted the item would lose the grant the assistant app relies on.
class WriteFailingKeychain : public Platform::MemoryKeychain {
public:
    // Throws before touching the inherited storage, so whatever was seeded can change only through
    // some other call, such as a removal.
    void write(const KeychainQuery&, const KeychainItem&) override { throw KeychainError::failure(9, "disk full"); }
};

TEST(AgentGrantKeychain, AFailedWriteKeepsTheOldGrant) {
    auto keychain = std::make_shared<WriteFailingKeychain>();
    // The qualified call skips the failing override, which is the only way to seed an item here.
    keychain->MemoryKeychain::write(grantItem, {Platform::toBytes("old-secret"), "grant-old"});
    AgentGrantKeychain store("orvel", std::string(AgentGrantKeychain::group), keychain);
    try {
        store.write("new-secret", "grant-new");
        FAIL() << "the write succeeded";
    } catch (const AgentSecretStoreError& error) {
        // The keychain's code 9 must come through as status(9).
        EXPECT_EQ(error, AgentSecretStoreError::status(9));
    }
    // Reading the item directly shows that both the old secret and its grant id survived.
    EXPECT_EQ(keychain->read(grantItem), (KeychainItem{Platform::toBytes("old-secret"), "grant-old"}));
}

// Each kind of keychain failure must surface as the matching store error from holder, write and
// remove alike: unavailable stays unavailable, and failure code 2 becomes status(2). The message
// text is not part of the expected error.
TEST(AgentGrantKeychain, MapsKeychainFailuresToItsErrors) {
    struct Case {
        KeychainError failure;
        AgentSecretStoreError expected;
    };
    for (const auto& [failure, expected] : {
             Case{KeychainError::unavailable("no secret service"), AgentSecretStoreError::unavailable()},
             Case{KeychainError::failure(2, "locked"), AgentSecretStoreError::status(2)},
         }) {
        auto keychain = std::make_shared<Platform::MemoryKeychain>();
        // Seeded before failWith, because the keychain's calls fail from then on.
        keychain->write(grantItem, {Platform::toBytes("s"), "grant-1"});
        keychain->failWith(failure);
        AgentGrantKeychain store("orvel", std::string(AgentGrantKeychain::group), keychain);
        // Gives the store error that the call threw, or nullopt when it threw nothing, which then
        // fails the comparison. An exception of another type passes through and fails the test.
        auto thrown = [](auto&& call) -> std::optional<AgentSecretStoreError> {
            try {
                call();
            } catch (const AgentSecretStoreError& error) {
                return error;
            }
            return std::nullopt;
        };
        EXPECT_EQ(thrown([&] { store.holder(); }), expected) << failure.what();
        EXPECT_EQ(thrown([&] { store.write("s2", "grant-2"); }), expected) << failure.what();
        EXPECT_EQ(thrown([&] { store.remove(); }), expected) << failure.what();
    }
}

// Covers equality by case and by code. Even status(0) must differ from unavailable, so the code
// alone cannot decide equality.
TEST(AgentSecretStoreError, ComparesAndDescribesItselfByItsCase) {
    EXPECT_STREQ(AgentSecretStoreError::unavailable().what(), "unavailable");
    EXPECT_STREQ(AgentSecretStoreError::status(-25299).what(), "status(-25299)");
    EXPECT_EQ(AgentSecretStoreError::status(4), AgentSecretStoreError::status(4));
    EXPECT_NE(AgentSecretStoreError::status(4), AgentSecretStoreError::status(5));
    EXPECT_NE(AgentSecretStoreError::status(0), AgentSecretStoreError::unavailable());
}

// The injected error must leave the earlier id and secret in place, and passing nullopt must make
// writes work again.
TEST(MemoryAgentSecretStore, FailingWritesStoreNothingUntilCleared) {
    MemoryAgentSecretStore store;
    store.write("s1", "grant-1");
    store.setFailWrites(AgentSecretStoreError::status(7));
    EXPECT_THROW(store.write("s2", "grant-2"), AgentSecretStoreError);
    EXPECT_EQ(store.holder(), "grant-1");
    EXPECT_EQ(store.secret(), "s1");
    store.setFailWrites(std::nullopt);
    store.write("s2", "grant-2");
    EXPECT_EQ(store.secret(), "s2");
}

}  // namespace
