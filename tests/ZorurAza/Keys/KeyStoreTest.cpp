/*
 * Holds two key stores to one contract, then tests the keychain-backed one in detail. The typed
 * suite runs the same reads, writes and removes on a memory store and on a store over a memory
 * keychain. The later tests mostly keep hold of the keychain behind the store, so they can read
 * the raw item, plant bad values in it or make it fail. What they pin down is the stored JSON, the
 * query used to find it, and what reaches the caller when something goes wrong.
 */
#include "ZorurAza/Keys/MemoryKeyStore.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "ZorurAza/Keys/PersonKeychain.h"

#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Text/Base64.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

using namespace ZorurAza;

namespace {

// The id is worked out from the raw bytes, so the two belong together. The registered flag has
// three states: true, false, and none for not recorded.
KeptKey soundKey(std::optional<bool> registered) {
    auto raw = PersonKey::raw(PersonKey::generate());
    auto id = PersonKey::id(raw);
    return KeptKey(id, raw, registered);
}

// Both stores keep the same contract.
template <typename Store>
std::unique_ptr<PersonKeyStore> makeStore();
// The general template is declared without a body, so a store type added to Stores also needs its
// own specialisation here, or the tests do not link.
template <>
std::unique_ptr<PersonKeyStore> makeStore<MemoryKeyStore>() {
    return std::make_unique<MemoryKeyStore>();
}
template <>
std::unique_ptr<PersonKeyStore> makeStore<PersonKeychain>() {
    // No access group, and a new keychain for each store, so the tests share no items.
    return std::make_unique<PersonKeychain>(std::nullopt, std::make_shared<Platform::MemoryKeychain>());
}

template <typename Store>
class KeyStoreContract : public ::testing::Test {};
using Stores = ::testing::Types<MemoryKeyStore, PersonKeychain>;
TYPED_TEST_SUITE(KeyStoreContract, Stores);

TYPED_TEST(KeyStoreContract, ReadsWhatWasWrittenLastPerAccount) {
    auto store = makeStore<TypeParam>();
    EXPECT_EQ(store->read("person-a"), std::nullopt);

    const auto unrecorded = soundKey(std::nullopt);
    store->write("person-a", unrecorded);
    EXPECT_EQ(store->read("person-a"), unrecorded);
    // Not recorded must not come back as false.
    EXPECT_EQ(store->read("person-a")->registered, std::nullopt);

    const auto second = soundKey(false);
    store->write("person-a", second);
    const auto other = soundKey(true);
    // This account name begins with the other one, so a store that matched by prefix would mix the
    // two up.
    store->write("person-a:keypair", other);
    EXPECT_EQ(store->read("person-a"), second);
    EXPECT_EQ(store->read("person-a:keypair"), other);

    store->remove("person-a");
    EXPECT_EQ(store->read("person-a"), std::nullopt);
    // Removing what is already gone is no error.
    EXPECT_NO_THROW(store->remove("person-a"));
    EXPECT_EQ(store->read("person-a:keypair"), other);
}

// A keychain that remembers the queries it was given.
class RecordingKeychain : public Platform::MemoryKeychain {
public:
    // The query is noted before the call is passed on, so the list keeps the order of the calls
    // and its last entry is the latest one.
    std::optional<Platform::KeychainItem> read(const Platform::KeychainQuery& query) override {
        queries.push_back(query);
        return MemoryKeychain::read(query);
    }
    void write(const Platform::KeychainQuery& query, const Platform::KeychainItem& item) override {
        queries.push_back(query);
        MemoryKeychain::write(query, item);
    }
    std::vector<Platform::KeychainQuery> queries;
};

const std::string account = "9b0c3a44-6d2f-4a4e-8f0e-5e7b6d1c2a10";

// Written out by hand and not taken from the store, so a changed service name fails the tests:
// items already saved under the old name would no longer be found.
Platform::KeychainQuery itemOf(std::optional<std::string> group) {
    return {"com.quillmere.notes.person-key", account, std::move(group)};
}

}  // namespace

TEST(PersonKeychain, StoresOneJsonItemUnderTheServiceAndAccount) {
    auto keychain = std::make_shared<RecordingKeychain>();
    PersonKeychain store(std::nullopt, keychain);
    const auto key = soundKey(std::nullopt);
    store.write(account, key);

    ASSERT_EQ(keychain->size(), 1u);
    // The qualified name skips the recording override, so the test's own look does not end up
    // among the queries checked below.
    const auto item = keychain->MemoryKeychain::read(itemOf(std::nullopt));
    ASSERT_TRUE(item.has_value());
    const auto json = nlohmann::json::parse(item->data);
    // Compared as a whole: an unrecorded flag is left out of the object, not written as null.
    EXPECT_EQ(json, (nlohmann::json{{"key_id", key.keyID}, {"key", Platform::base64Encode(key.raw)}}));
    EXPECT_FALSE(json.contains("registered"));
    EXPECT_EQ(item->comment, "tavo helper: private-notes key");  // its name in the person's keyring
    for (const auto& query : keychain->queries)
        EXPECT_EQ(query.accessGroup, std::nullopt);

    // Same account and key, now with the flag: the item is replaced, so the count stays at 1.
    store.write(account, KeptKey(key.keyID, key.raw, true));
    EXPECT_EQ(keychain->size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(keychain->MemoryKeychain::read(itemOf(std::nullopt))->data).at("registered"), true);

    PersonKeychain grouped("Z9X4K2W7Q5.com.quillmere.notes.shared", keychain);
    EXPECT_EQ(grouped.read(account), std::nullopt);  // another group's item is another item
    grouped.write(account, key);
    EXPECT_EQ(keychain->queries.back().accessGroup, "Z9X4K2W7Q5.com.quillmere.notes.shared");
}

// Each value lacks a field or has one of the wrong type or form. A bad registered flag is enough
// to make an otherwise complete item unreadable.
TEST(PersonKeychain, UnreadableItemsReadAsNoneAndStay) {
    auto keychain = std::make_shared<Platform::MemoryKeychain>();
    PersonKeychain store(std::nullopt, keychain);
    const std::string keyID = "66687aadf862bd776c8fc18b8e9f8e20";
    const std::string key = Platform::base64Encode(Platform::Bytes(32, 0));
    const std::string values[] = {
        "not json",
        "[]",
        R"({"key": ")" + key + R"("})",
        R"({"key_id": ")" + keyID + R"(", "key": 5})",
        R"({"key_id": ")" + keyID + R"(", "key": "AAAA\nAAAA"})",
        R"({"key_id": ")" + keyID + R"(", "key": ")" + key + R"(", "registered": "yes"})",
    };
    for (const auto& value : values) {
        keychain->write(itemOf(std::nullopt), {Platform::toBytes(value), std::nullopt});
        EXPECT_EQ(store.read(account), std::nullopt) << value;
        // The bytes are compared after the read, so a store that cleared away an item it could not
        // read would fail here.
        EXPECT_EQ(keychain->read(itemOf(std::nullopt))->data, Platform::toBytes(value)) << value;
    }
    // A null flag counts as not recorded, and unknown keys are ignored, so an item with extra
    // fields stays readable.
    keychain->write(itemOf(std::nullopt), {Platform::toBytes(R"({"key_id": ")" + keyID + R"(", "key": ")" + key +
                                                             R"(", "registered": null, "extra": 1})"),
                                           std::nullopt});
    EXPECT_EQ(store.read(account), KeptKey(keyID, Platform::Bytes(32, 0), std::nullopt));
}

// The only copy of a key set up without a phrase may live in this item: a
// rewrite whose write fails must leave it as it was (a delete before the
// write would lose it).
TEST(PersonKeychain, AFailedWriteKeepsTheOldItemAndCarriesTheStatus) {
    // Refuses writes only. A remove would still go through, so a store that deleted the item
    // before writing would be caught by the last read.
    class RefusingWrites : public Platform::MemoryKeychain {
    public:
        void write(const Platform::KeychainQuery& query, const Platform::KeychainItem& item) override {
            if (refuse) throw Platform::KeychainError::failure(-25308, "interaction not allowed");
            MemoryKeychain::write(query, item);
        }
        // Off at first, so that the original item can be stored before the refusals begin.
        bool refuse = false;
    };
    auto keychain = std::make_shared<RefusingWrites>();
    PersonKeychain store(std::nullopt, keychain);
    const auto only = soundKey(false);
    store.write(account, only);

    keychain->refuse = true;
    // Caught by hand so that the code can be compared; checking the type alone would not show that
    // the status came through.
    try {
        store.write(account, KeptKey(only.keyID, only.raw, true));
        ADD_FAILURE() << "the write should fail";
    } catch (const Platform::KeychainError& error) {
        EXPECT_EQ(error.code(), -25308);
    }
    EXPECT_EQ(store.read(account), only);
}

TEST(PersonKeychain, KeychainFailuresPassOnWithTheirStatus) {
    auto keychain = std::make_shared<Platform::MemoryKeychain>();
    PersonKeychain store(std::nullopt, keychain);
    // One failure is set for the whole keychain and has to come out of read, remove and write
    // alike. A read that returned none instead would look like a person who has no key.
    keychain->failWith(Platform::KeychainError::failure(-25293, "auth failed"));
    for (const auto& call :
         std::initializer_list<std::function<void()>>{[&] { store.read(account); }, [&] { store.remove(account); },
                                                      [&] { store.write(account, soundKey(true)); }}) {
        try {
            call();
            ADD_FAILURE() << "the call should fail";
        } catch (const Platform::KeychainError& error) {
            EXPECT_EQ(error.code(), -25293);
        }
    }
}

// Usable means the text begins with a real prefix. A build variable left unexpanded, a leading dot
// where the prefix is empty, an empty text, a number, a missing key and a null document all give
// no group.
TEST(PersonKeychain, SharedGroupComesFromTheInfoKeysWhenUsable) {
    struct Case {
        nlohmann::json info;
        std::optional<std::string> group;
    };
    const Case cases[] = {
        {{{"NotesKeychainGroup", "Z9X4K2W7Q5.com.quillmere.notes.shared"}}, "Z9X4K2W7Q5.com.quillmere.notes.shared"},
        {{{"NotesKeychainGroup", "$(AppIdentifierPrefix)com.quillmere.notes.shared"}}, std::nullopt},
        {{{"NotesKeychainGroup", ".com.quillmere.notes.shared"}}, std::nullopt},
        {{{"NotesKeychainGroup", ""}}, std::nullopt},
        {{{"NotesKeychainGroup", 7}}, std::nullopt},
        {{{"NotesSupabaseURL", "http://127.0.0.1/"}}, std::nullopt},
        {nlohmann::json(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PersonKeychain::sharedGroup(c.info), c.group) << c.info;
}
