#include "ZorurAza/Keys/PersonKeys.h"

#include "PersonKeysServer.h"
#include "ZorurAza/Keys/MemoryKeyStore.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace ZorurAza;
using State = PersonKeys::State;
using Failure = PersonKey::Failure;

namespace {

const std::string phrase = "correct horse battery";

// Makes a kept key whose id fits its bytes. The mark is true for a key known to be registered,
// false for one whose registration has not finished, and empty when that is not known. Nothing is
// sent to the server, so a test that needs the id there registers it separately.
KeptKey soundKey(std::optional<bool> registered) {
    auto raw = PersonKey::raw(PersonKey::generate());
    auto id = PersonKey::id(raw);
    return KeptKey(id, raw, registered);
}

// A store that records the order of its calls and can be told to fail.
class WatchedStore : public MemoryKeyStore {
public:
    // The overrides log a call before they fail or drop it, so `calls` lists attempts, not
    // successes. Tests that write store->MemoryKeyStore::read or write go round both the log and
    // the failure switches, to arrange or inspect the contents.
    std::optional<KeptKey> read(const std::string& account) override {
        calls.push_back("read");
        if (failReads) throw std::runtime_error("read refused");
        return MemoryKeyStore::read(account);
    }
    void write(const std::string& account, const KeptKey& key) override {
        calls.push_back("write");
        if (failWrites) throw std::runtime_error("write refused");
        // A dropped write returns normally without storing anything, so a caller can notice the
        // loss only by reading the key back.
        if (!dropWrites) MemoryKeyStore::write(account, key);
    }
    void remove(const std::string& account) override {
        calls.push_back("remove");
        if (failRemoves) throw std::runtime_error("remove refused");
        MemoryKeyStore::remove(account);
    }
    std::vector<std::string> calls;
    bool failReads = false;
    bool failRemoves = false;
    bool failWrites = false;
    bool dropWrites = false;
};

// Returns a copy of the expected error for comparison. An exception of another type is reported
// with its message and thrown on, and a call that throws nothing ends in a logic_error, because
// there is no Error value to make up for an arbitrary type. Either way the test stops there.
template <typename Error>
Error errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
}

// GoogleTest builds a new fixture for each test, so the server's person, the rules and the store
// start afresh. The caller from server.rpc() points back at `server`, so a PersonKeys made by
// device() must not outlive the fixture.
class PersonKeysTest : public ::testing::Test {
protected:
    PersonKeysTest() : store(std::make_shared<WatchedStore>()) {}

    // A PersonKeys of the signed-in person over `store`, whose calls are
    // logged in `server.calls`.
    std::unique_ptr<PersonKeys> device(std::shared_ptr<PersonKeyStore> on = nullptr) {
        return std::make_unique<PersonKeys>(server.account(), on ? on : store, server.rpc());
    }

    TestSupport::PersonKeysServer server;
    std::shared_ptr<WatchedStore> store;
};

}  // namespace

TEST_F(PersonKeysTest, SetUpWithAPhraseThenOpenItOnAnotherDevice) {
    auto first = device();
    EXPECT_EQ(first->state(), State::unset);
    EXPECT_FALSE(first->phraseSet());

    server.calls.clear();
    // The phrase is checked before anything else happens: no server call is made and no key is
    // held, so a refused phrase leaves nothing to undo.
    EXPECT_EQ(errorOf<Failure>([&] { first->setUp(" abcdefghijk ", server.org()); }),
              Failure::passphrase("Use at least 12 characters."));
    EXPECT_TRUE(server.calls.empty());
    EXPECT_EQ(first->kept(), std::nullopt);

    first->setUp(phrase, server.org());
    const auto held = first->kept();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->registered, true);
    EXPECT_EQ(held->keyID, PersonKey::id(held->raw));
    // Equality covers the id, the bytes and the registered mark, so the store must already have
    // the key marked as registered when setUp returns.
    EXPECT_EQ(store->read(server.account()), held);
    EXPECT_TRUE(first->key() == held->key());
    const auto sent = server.lastParameters("set_person_key");
    EXPECT_EQ(sent.at("p_org"), server.org());
    EXPECT_EQ(sent.at("p_key_id"), held->keyID);
    EXPECT_TRUE(sent.at("p_iterations").is_number_integer());
    // This is the full set-up count; the other device reads it back from the record when it
    // unlocks.
    EXPECT_EQ(sent.at("p_iterations"), 600000);

    server.calls.clear();
    EXPECT_EQ(first->state(), State::unlocked);
    EXPECT_TRUE(server.calls.empty());  // a held key needs no server
    EXPECT_TRUE(first->phraseSet());

    // Another device of the same person: no kept key.
    auto otherStore = std::make_shared<MemoryKeyStore>();
    auto second = device(otherStore);
    // The server knows a key but this store has none, which is what tells locked from unset.
    EXPECT_EQ(second->state(), State::locked);
    // A wrong phrase must leave both memory and store empty, so that the next attempt starts from
    // the same place.
    EXPECT_EQ(errorOf<Failure>([&] { second->unlock("a wrong recovery phrase"); }), Failure::wrongPassphrase());
    EXPECT_EQ(second->kept(), std::nullopt);
    EXPECT_EQ(otherStore->read(server.account()), std::nullopt);
    second->unlock(phrase);
    EXPECT_EQ(second->kept(), held);
    EXPECT_EQ(otherStore->read(server.account()), held);

    // Locking forgets the held key; the kept one is adopted again.
    second->lockKey();
    EXPECT_EQ(second->kept(), std::nullopt);
    EXPECT_EQ(second->key(), std::nullopt);
    EXPECT_EQ(second->state(), State::unlocked);
    EXPECT_EQ(second->kept(), held);
}

TEST_F(PersonKeysTest, StateAdoptsOnlyTheKeptKeyTheServerKnows) {
    const auto serverKey = soundKey(true);
    // This registers an id without a wrapped record, which is enough for state() to compare the
    // kept key with.
    server.registerKey(serverKey.keyID);

    // Another key kept here: removed, locked.
    store->write(server.account(), soundKey(true));
    // A kept key whose id differs from the server's is no use for this person's notes, even with
    // its mark set to true, so it is deleted and the phrase is needed again.
    EXPECT_EQ(device()->state(), State::locked);
    EXPECT_EQ(store->read(server.account()), std::nullopt);

    // The server's key, kept before its registration finished: marked and held.
    store->write(server.account(), KeptKey(serverKey.keyID, serverKey.raw, false));
    auto keys = device();
    EXPECT_EQ(keys->state(), State::unlocked);
    EXPECT_EQ(store->read(server.account())->registered, true);
    EXPECT_EQ(keys->kept(), serverKey);
}

TEST_F(PersonKeysTest, StateWithoutTheServerTrustsOnlyARegisteredSoundKey) {
    const auto kept = soundKey(true);
    server.registerKey(kept.keyID);
    // The two refusals carry different statuses and bodies to show the path taken: state() asks
    // get_person_key_state first, falls back to get_person_key, and reports the error of the
    // second.
    server.refuse("get_person_key_state", 500, "down");
    server.refuse("get_person_key", 503, "still down");

    store->write(server.account(), kept);
    EXPECT_EQ(device()->state(), State::unlocked);

    // A key marked false, or not marked, may never have reached the server, so it cannot vouch for
    // itself offline. It stays in the store unchanged, because a later call that reaches the
    // server can still settle it.
    for (std::optional<bool> mark : {std::optional<bool>(false), std::optional<bool>()}) {
        store->write(server.account(), KeptKey(kept.keyID, kept.raw, mark));
        const auto error = errorOf<WireError>([&] { device()->state(); });
        EXPECT_STREQ(error.what(), "get_person_key answered 503: still down");
        EXPECT_EQ(store->read(server.account()), KeptKey(kept.keyID, kept.raw, mark));
    }

    // Unsound kept keys go even though the server cannot be asked.
    auto shortKey = kept;
    // One copy has 31 bytes, the other has 32 bytes under a different key's id. Both faults can be
    // found without the server, so the true mark does not save them.
    shortKey.raw.pop_back();
    auto misnamed = kept;
    misnamed.keyID = soundKey(true).keyID;
    for (const auto& bad : {shortKey, misnamed}) {
        store->write(server.account(), bad);
        EXPECT_THROW(device()->state(), WireError);
        EXPECT_EQ(store->read(server.account()), std::nullopt);
    }
}

// Only a server out of reach lets the kept key serve. A stopped wait, another
// person's session or nobody signed in ends the work: nothing is adopted or
// held, and the kept key stays its person's.
TEST_F(PersonKeysTest, StateAdoptsNothingWhenItsWorkIsEnded) {
    const auto kept = soundKey(true);
    server.registerKey(kept.keyID);
    store->write(server.account(), kept);
    std::stop_source stopped;
    stopped.request_stop();
    struct Case {
        const char* name;
        std::function<void()> before;
        std::stop_token stop;
    } cases[] = {
        {"stopped", [] {}, stopped.get_token()},
        {"another person signed in", [&] { server.signInAnother("someone-else@example.com"); }, {}},
        {"nobody signed in", [&] { server.session()->signOut(); }, {}},
    };
    // The order of the cases matters, because they share one session and its changes add up: the
    // stopped case needs the first person still signed in, the second replaces them, and the third
    // signs the replacement out. Each PersonKeys is made before the change, so it is bound to the
    // first person throughout. Nobody is signed in after the loop, which the last check relies on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = device();
        c.before();
        EXPECT_ANY_THROW(keys->state(c.stop));
        EXPECT_EQ(keys->kept(), std::nullopt);
        EXPECT_EQ(store->read(server.account()), kept);
    }
    auto keys = device();
    EXPECT_EQ(errorOf<AuthError>([&] { keys->state(); }), AuthError::signedOut());
}

TEST_F(PersonKeysTest, StateFallsBackToTheStoredRecord) {
    // With the state procedure down, the answer comes from get_person_key. Finding no record there
    // means unset, not an error.
    server.refuse("get_person_key_state", 500, "");
    EXPECT_EQ(device()->state(), State::unset);
    EXPECT_FALSE(device()->phraseSet());

    server.clearRefusals();
    // Setting up over a separate store leaves `store` empty, so the devices below find a record
    // but no kept key, and the result is locked instead of unlocked.
    auto first = device(std::make_shared<MemoryKeyStore>());
    first->setUp(phrase, server.org());
    // An object in place of the expected array of rows is treated like a failed call and leads to
    // the same fallback.
    server.answer("get_person_key_state", nlohmann::json::object());  // another shape
    EXPECT_EQ(device()->state(), State::locked);
    EXPECT_TRUE(device()->phraseSet());
}

TEST_F(PersonKeysTest, KeychainFailuresAreLoggedAndLeaveTheStateLocked) {
    TestSupport::LogCapture log;
    const auto serverKey = soundKey(true);
    server.registerKey(serverKey.keyID);

    // The kept key cannot be read: locked, not a failure.
    store->MemoryKeyStore::write(server.account(), serverKey);
    store->failReads = true;
    // The right key is in the store, but a key that cannot be read cannot be compared, and locked
    // still lets the person enter their phrase.
    EXPECT_EQ(device()->state(), State::locked);
    EXPECT_TRUE(log.contains("person key: reading the kept key: read refused"));

    // Another key kept here that cannot be removed: locked, the item stays.
    store->failReads = false;
    store->failRemoves = true;
    const auto other = soundKey(true);
    store->MemoryKeyStore::write(server.account(), other);
    // Failing to delete the wrong key must not lead to its being adopted. It stays in the store,
    // and the next state() meets it again.
    EXPECT_EQ(device()->state(), State::locked);
    EXPECT_EQ(store->MemoryKeyStore::read(server.account()), other);
    EXPECT_TRUE(log.contains("person key: removing the kept key: remove refused"));

    // The server's key, whose mark cannot be written: held all the same.
    store->failRemoves = false;
    store->failWrites = true;
    store->MemoryKeyStore::write(server.account(), KeptKey(serverKey.keyID, serverKey.raw, false));
    auto keys = device();
    // The id already matches the server's, so the key is good whether or not the mark can be
    // saved. The held copy is marked true while the stored one still says false.
    EXPECT_EQ(keys->state(), State::unlocked);
    EXPECT_EQ(keys->kept(), serverKey);
    EXPECT_TRUE(log.contains("person key: keeping the key: write refused"));
}

TEST_F(PersonKeysTest, SetUpWithoutAPhraseRegistersAKeptKey) {
    auto keys = device();
    keys->setUpWithoutPhrase(server.org());
    const auto held = keys->kept();
    ASSERT_TRUE(held.has_value());
    // The order is the point. The first read looks for a key to reuse, the first write keeps a new
    // one marked false, the second read confirms that it was really kept, and the last write sets
    // the mark after the server has accepted the id.
    EXPECT_EQ(store->calls, (std::vector<std::string>{"read", "write", "read", "write"}));
    EXPECT_EQ(server.registeredKeyID(), held->keyID);
    EXPECT_EQ(store->read(server.account()), held);
    // A registered key without a wrapped record has no phrase, so this device's store holds the
    // only copy made here.
    EXPECT_FALSE(keys->phraseSet());
    EXPECT_EQ(device()->state(), State::unlocked);

    // Asked again on a device that holds the key: adopted, nothing new.
    auto again = device();
    again->setUpWithoutPhrase(server.org());
    EXPECT_EQ(again->kept(), held);

    // Another device without the key cannot set one up.
    EXPECT_EQ(errorOf<PersonKeys::SetUpFailure>([&] {
                  // The empty store has no key to offer while the server already names one.
                  // Registering a second key would leave the person with two that do not match.
                  device(std::make_shared<MemoryKeyStore>())->setUpWithoutPhrase(server.org());
              }).kind(),
              PersonKeys::SetUpFailure::Case::alreadyHasKey);
}

TEST_F(PersonKeysTest, SetUpWithoutAPhraseReusesAKeyWhoseRegistrationFailed) {
    server.refuse("register_person_key", 500, "busy");
    EXPECT_STREQ(errorOf<WireError>([&] { device()->setUpWithoutPhrase(server.org()); }).what(),
                 "register_person_key answered 500: busy");
    const auto left = store->read(server.account());
    ASSERT_TRUE(left.has_value());
    // The key stays behind with its mark false, so the next attempt can tell that it still has to
    // be registered.
    EXPECT_EQ(left->registered, false);

    server.clearRefusals();
    store->calls.clear();
    auto keys = device();
    keys->setUpWithoutPhrase(server.org());
    EXPECT_EQ(server.registeredKeyID(), left->keyID);
    // A key found in the store needs no first write or reading back, so two calls remain: finding
    // it and setting its mark. Reusing it also helps if an earlier registration arrived but its
    // answer was lost, since the server would then refuse a different key.
    EXPECT_EQ(store->calls, (std::vector<std::string>{"read", "write"}));  // nothing written before registering
    EXPECT_EQ(keys->kept(), KeptKey(left->keyID, left->raw, true));
}

TEST_F(PersonKeysTest, SetUpWithoutAPhraseLosingTheRaceDropsItsKey) {
    const auto winner = soundKey(true);
    // The hook runs after this device has kept its new key and just before its registration is
    // sent, so the other device's id gets there first.
    server.beforeCall("register_person_key", [&] { server.registerKey(winner.keyID); });
    EXPECT_EQ(errorOf<WireError>([&] { device()->setUpWithoutPhrase(server.org()); }).status(), 409);
    // Unlike the 500 above, a 409 means that another key has won. The candidate can no longer be
    // registered, so it is removed instead of kept for a retry.
    EXPECT_EQ(store->read(server.account()), std::nullopt);
}

TEST_F(PersonKeysTest, SetUpWithoutAPhraseNeedsTheKeyKept) {
    // The write appears to succeed, so reading back is what uncovers the loss. Registering the id
    // anyway would tie the person to a key that no device holds and no phrase can recover.
    store->dropWrites = true;
    auto keys = device();
    EXPECT_EQ(errorOf<PersonKeys::SetUpFailure>([&] { keys->setUpWithoutPhrase(server.org()); }).kind(),
              PersonKeys::SetUpFailure::Case::notKept);
    EXPECT_EQ(server.registeredKeyID(), std::nullopt);

    store->dropWrites = false;
    store->failWrites = true;
    // The store's own error comes through here, whereas a silent loss is reported as notKept. In
    // both cases the set-up stops before it reaches the server.
    EXPECT_THROW(keys->setUpWithoutPhrase(server.org()), std::runtime_error);
    EXPECT_EQ(server.registeredKeyID(), std::nullopt);
    EXPECT_EQ(keys->kept(), std::nullopt);
}

TEST_F(PersonKeysTest, KeychainWritesAfterTheServerStepNeverFailIt) {
    // With a phrase, the wrapped record on the server is enough to recover the key, so failing to
    // keep it locally costs a later unlock and not the key. That is why setUp tolerates what
    // setUpWithoutPhrase refuses.
    store->failWrites = true;
    auto keys = device();
    keys->setUp(phrase, server.org());
    EXPECT_TRUE(keys->kept().has_value());

    auto other = std::make_shared<WatchedStore>();
    other->failWrites = true;
    auto opener = device(other);
    opener->unlock(phrase);
    EXPECT_EQ(opener->kept(), keys->kept());
}

TEST_F(PersonKeysTest, UnlockRefusesWhatIsNotTheRecordsKey) {
    // With no record on the server there is nothing to open, and the result is malformed, not a
    // wrong phrase.
    EXPECT_STREQ(errorOf<Failure>([&] { device()->unlock(phrase); }).what(), "the key is not in the expected form");

    // A record naming another key id than the key it wraps.
    auto record = PersonKey::wrap(PersonKey::generate(), phrase, 1000);
    // The phrase opens the wrapped bytes correctly, so the mismatch shows only when the opened
    // key's id is compared with the one named. Nothing may be held or stored by then.
    record.keyID = soundKey(true).keyID;
    server.storeRecord(record);
    auto keys = device();
    EXPECT_EQ(errorOf<Failure>([&] { keys->unlock(phrase); }), Failure::malformed());
    EXPECT_EQ(keys->kept(), std::nullopt);
    EXPECT_EQ(store->read(server.account()), std::nullopt);

    // An object where rows are expected fails on its shape before any member is read. The array
    // further down has the right shape, but its row lacks members, so that error comes from
    // reading the record.
    server.answer("get_person_key", nlohmann::json{{"key_id", record.keyID}});
    EXPECT_STREQ(errorOf<WireError>([&] { keys->unlock(phrase); }).what(), "unexpected shape: get_person_key result");
    server.clearRefusals();
    server.answer("get_person_key", nlohmann::json::array({{{"key_id", record.keyID}, {"kdf", "pbkdf2-sha256"}}}));
    EXPECT_THROW(keys->unlock(phrase), nlohmann::json::exception);
}

TEST_F(PersonKeysTest, PhraseSetReadsTheWrappedMember) {
    const auto id = soundKey(true).keyID;
    struct Case {
        nlohmann::json state;
        bool expected;
    };
    // What decides is whether `wrapped` is present and not null, not its type or content: even the
    // number 0 counts as set. A row without it describes a key that was set up without a phrase.
    const Case cases[] = {
        {nlohmann::json::array({{{"key_id", id}, {"wrapped", "AAAA"}}}), true},
        {nlohmann::json::array({{{"key_id", id}, {"wrapped", 0}}}), true},
        {nlohmann::json::array({{{"key_id", id}, {"wrapped", nullptr}}}), false},
        {nlohmann::json::array({{{"key_id", id}}}), false},
        {nlohmann::json::array(), false},
    };
    for (const auto& c : cases) {
        server.clearRefusals();
        server.answer("get_person_key_state", c.state);
        EXPECT_EQ(device()->phraseSet(), c.expected) << c.state;
    }
    server.clearRefusals();
    server.refuse("get_person_key_state", 500, "");
    server.refuse("get_person_key", 500, "");
    // With both procedures failing, phraseSet answers false, where state() would throw if it had
    // no kept key to rely on.
    EXPECT_FALSE(device()->phraseSet());
}

TEST_F(PersonKeysTest, MadeFromASessionForItsPerson) {
    PersonKeys keys(server.session(), server.http(), store);
    EXPECT_EQ(keys.account(), server.account());
    keys.setUpWithoutPhrase(server.org());
    EXPECT_EQ(server.registeredKeyID(), keys.kept()->keyID);

    server.session()->signOut();
    // Making a PersonKeys takes the account from the session, so it fails at once when nobody is
    // signed in. The object made earlier keeps its account and fails when it next needs the
    // server.
    EXPECT_EQ(errorOf<AuthError>([&] { PersonKeys(server.session(), server.http(), store); }), AuthError::signedOut());
    EXPECT_EQ(errorOf<AuthError>([&] { keys.unlock(phrase); }), AuthError::signedOut());
}

// The session is shared by the whole app: a set-up that began for one person
// and is still on its way when they sign out and another signs in must send
// nothing more under the newcomer's tokens.
TEST_F(PersonKeysTest, ASetUpOnItsWayAtAChangeOfPersonSendsNothingUnderTheNewTokens) {
    struct Case {
        const char* name;
        const char* procedure;  // the call the change of person comes before
        std::function<void(PersonKeys&, const std::string& org)> setUp;
    } cases[] = {
        {"with a phrase", "set_person_key", [](PersonKeys& keys, const std::string& org) { keys.setUp(phrase, org); }},
        {"without a phrase", "register_person_key",
         [](PersonKeys& keys, const std::string& org) { keys.setUpWithoutPhrase(org); }},
    };
    int people = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the second round this is the newcomer of the first, since the session stays changed.
        // The counter gives each newcomer a new address, and so an account with no key yet.
        const auto first = server.session()->tokens()->userID;
        const auto bound = PersonKeys::sessionRPC(server.session(), server.http(), first);
        std::string newcomer;
        // Stands between PersonKeys and the bound caller and changes the person at the last
        // moment, after the set-up has done its earlier steps. The check on `newcomer` makes the
        // change happen once. The lambda captures locals by reference, so they must outlive
        // `keys`, which is declared after them.
        auto rpc = [&](const std::string& name, const nlohmann::json& parameters, std::stop_token stop) {
            if (name == c.procedure && newcomer.empty())
                newcomer = server.signInAnother("newcomer" + std::to_string(++people) + "@example.com");
            return bound(name, parameters, stop);
        };
        // Counts the procedure's entries in the server's own log, since a call logged on the
        // client side might still have been stopped before it was sent. The log runs on across
        // both cases, so the count is compared with the one taken beforehand instead of with zero.
        auto sent = [&] {
            const auto log = server.log();
            const auto call = "POST rest/v1/rpc/" + std::string(c.procedure);
            std::size_t times = 0;
            for (auto at = log.find(call); at != std::string::npos; at = log.find(call, at + 1))
                ++times;
            return times;
        };
        const auto sentBefore = sent();
        auto keys = std::make_unique<PersonKeys>(first, std::make_shared<MemoryKeyStore>(), rpc);
        EXPECT_EQ(errorOf<AuthError>([&] { c.setUp(*keys, server.org()); }).kind(), AuthError::Case::signedOut);
        ASSERT_FALSE(newcomer.empty());
        EXPECT_EQ(sent(), sentBefore) << "never sent";
        EXPECT_EQ(keys->kept(), std::nullopt);
        // A caller bound to the newcomer is needed to look at their account; the one bound to the
        // first person would be refused here.
        const auto asNewcomer = PersonKeys::sessionRPC(server.session(), server.http(), newcomer);
        EXPECT_TRUE(asNewcomer("get_person_key_state", nlohmann::json::object(), {}).empty())
            << "nothing registered for the person signed in now";
    }
}
