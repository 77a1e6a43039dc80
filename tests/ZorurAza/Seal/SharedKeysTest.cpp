/*
 * Runs SharedKeys against a scripted server and an in-memory key store to pin down which key opens
 * a note. A value that names no key id is opened with the person key; one that names a key id
 * needs a note key, unwrapped with the person's key pair. The fixture holds the person key and
 * answers from its own published and noteKeys; a test changes these or swaps a handler, then
 * checks results, kept copies and call counts. SharedKeys caches the pair and the note keys, so
 * tests build a new instance or call forget() whenever a lookup has to run again.
 */
#include "ZorurAza/Seal/SharedKeys.h"

#include "Platform/Async/Task.h"
#include "Platform/Text/Base64.h"
#include "ZorurAza/Keys/MemoryKeyStore.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Seal/Seal.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ZorurAza;
using Json = nlohmann::json;

namespace {

// Goes into the kept pair's account name, "person-1:keypair", and into the context of each wrapped
// note key, so the tests and SharedKeys have to agree on it.
const std::string person = "person-1";
const std::string org = "org-1";

// A scripted server: each procedure answers through a handler; every call is
// counted.
class FakeServer {
public:
    using Handler = std::function<Json(const Json& params)>;

    // The handler is copied under the lock but run after its release. Handlers can therefore
    // overlap in the threaded tests, and one that used the server itself would not deadlock on the
    // plain mutex. The count goes up first, so calls that then throw are counted too.
    Json call(const std::string& name, const Json& params) {
        Handler handler;
        {
            std::lock_guard guard(lock_);
            ++calls_[name];
            // Indexing an unknown name adds an empty handler, which the check below turns into a
            // logic_error instead of a silent default answer.
            handler = handlers_[name];
        }
        if (!handler) throw std::logic_error("unexpected call of " + name);
        return handler(params);
    }
    // Replaces an earlier handler of that name; a call already running keeps the copy it took.
    void on(const std::string& name, Handler handler) {
        std::lock_guard guard(lock_);
        handlers_[name] = std::move(handler);
    }
    // A name that was never called gives 0; the zero entry this inserts leaves totalCalls()
    // unchanged.
    int calls(const std::string& name) {
        std::lock_guard guard(lock_);
        return calls_[name];
    }
    // Read before and after a step, this shows that the step made no call of any name, which a
    // count by name would not.
    int totalCalls() {
        std::lock_guard guard(lock_);
        int total = 0;
        for (const auto& [name, count] : calls_)
            total += count;
        return total;
    }

private:
    std::mutex lock_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, int> calls_;
};

// A person with a held person key, a key store and a scripted server. The
// server keeps a published key pair as the stand-in does.
struct SharedKeysTest : testing::Test {
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<MemoryKeyStore> store = std::make_shared<MemoryKeyStore>();
    std::shared_ptr<PersonKeys> personKeys;
    // An empty list means that no pair is published. Tests also put malformed answers here, so its
    // shape is not checked.
    Json published = Json::array();             // the "get_person_keypair" answer
    std::multimap<std::string, Json> noteKeys;  // by note

    SharedKeysTest() {
        // The callback holds its own reference to the server, so the server lives as long as
        // personKeys may call it.
        personKeys = std::make_shared<PersonKeys>(
            person, store, [server = server](const std::string& name, const Json& params, std::stop_token) {
                return server->call(name, params);
            });
        // A person key held on this device (set up without a phrase).
        server->on("get_person_key_state", [](const Json&) { return Json::array(); });
        server->on("register_person_key", [](const Json&) { return Json(); });
        // The two handlers above have to be in place first, since a call without a handler throws.
        // Whatever is called here is counted as well, so tests compare totals with an earlier
        // reading and not with zero.
        personKeys->setUpWithoutPhrase(org);
        server->on("get_person_keypair", [this](const Json&) { return published; });
        server->on("set_person_keypair", [this](const Json& params) {
            // Stores what was sent as the single row that the next "get_person_keypair" returns,
            // so a new SharedKeys finds the pair an earlier one made. The innermost braces are
            // name and value pairs that form one object.
            published = Json::array(
                {{{"public_key", params.at("p_public_key")}, {"sealed_private", params.at("p_sealed_private")}}});
            return Json();
        });
        server->on("note_keys", [this](const Json& params) {
            // A note without keys gives an empty list. Rows of the same note come back in the
            // order they were added, because a multimap keeps insertion order among equal keys.
            auto rows = Json::array();
            auto [from, to] = noteKeys.equal_range(params.at("p_note").get<std::string>());
            for (auto it = from; it != to; ++it)
                rows.push_back(it->second);
            return rows;
        });
    }

    // Call it only while the person key is held: value() throws when there is none.
    SymmetricKey personKey() { return personKeys->key().value(); }

    // Publishes a pair for the person as another device of theirs would.
    KeyPair::PrivateKey publishElsewhere() {
        auto pair = KeyPair::generate();
        // The private key is sealed under the person key this device also holds, which is what
        // lets SharedKeys open it. Nothing goes into the store, so the pair can only be had
        // through the server.
        const auto p = KeyPair::publish(pair, personKey(), PersonKey::id(personKey()));
        published = Json::array({{{"public_key", p.publicKey}, {"sealed_private", p.sealedPrivate}}});
        return pair;
    }

    // Shares a note with the person: a note key wrapped to their public key
    // and a value sealed with it.
    struct SharedNote {
        std::string note;
        std::string keyID;
        SymmetricKey key;
        // Carries keyID inside it, which is how a lookup knows which row of "note_keys" to pick.
        std::string sealed;
    };
    SharedNote share(const std::string& note, const KeyPair::PrivateKey& recipient, const std::string& title = "t") {
        auto content = KeyPair::contentKey();
        // The note, the key id and the person are bound into the wrapping. Unwrapping with another
        // person's context fails even with the right private key, as NoteKeysThatDoNotServe shows.
        const auto wrapped = KeyPair::wrap(content.key, KeyPair::publicKey(recipient), {note, content.keyID, person});
        // Adds a row and never replaces one, so sharing a note twice would give it two rows.
        noteKeys.emplace(note, Json{{"key_id", content.keyID}, {"wrapped", wrapped}});
        const auto sealed = Seal::sealNote(content.key.bytes(), content.keyID, org, note, {title, "b"});
        return {note, content.keyID, content.key, sealed};
    }

    void keepCopy(const KeyPair::PrivateKey& pair) {
        // The id is derived from the public key's bytes, not from the person key. It ties a copy
        // to its pair, so a copy can be compared with the published public key without opening
        // anything.
        store->write(person + ":keypair", KeptKey(PersonKey::id(pair.publicKey().x963()), pair.rawScalar()));
    }
    std::optional<KeptKey> keptCopy() { return store->read(person + ":keypair"); }
};

// A key store that fails as a locked or absent keychain does, when told to.
class FailingStore : public MemoryKeyStore {
public:
    // The flag is checked before the base class is reached, so a failing call leaves the stored
    // entries as they were.
    std::optional<KeptKey> read(const std::string& account) override {
        if (failReads) throw std::runtime_error("keychain locked");
        return MemoryKeyStore::read(account);
    }
    void write(const std::string& account, const KeptKey& key) override {
        if (failWrites) throw std::runtime_error("keychain locked");
        MemoryKeyStore::write(account, key);
    }
    void remove(const std::string& account) override {
        if (failRemoves) throw std::runtime_error("keychain locked");
        MemoryKeyStore::remove(account);
    }
    // Plain bools without a lock: change them between calls, not while another thread uses the
    // store.
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
};

// Error has to be named at the call, as it cannot be deduced from a lambda. A call that returns
// normally is reported by ADD_FAILURE, after which the test goes on. An exception of an unrelated
// type is not caught here and reaches the test framework, which fails the test.
template <typename Error>
void expectFailure(const std::function<void()>& call, const std::function<void(const Error&)>& check) {
    try {
        call();
        ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
        check(error);
    }
}

// Compares the whole error, so the right kind of error about another subject still fails the test.
void expectShape(const std::function<void()>& call, const std::string& subject) {
    expectFailure<WireError>(call, [&](const WireError& error) { EXPECT_EQ(error, WireError::shape(subject)); });
}

// Checks only the case; the texts that belong to the cases are pinned by the Descriptions test.
void expectFailureCase(const std::function<void()>& call, SharedKeys::Failure::Case kind) {
    expectFailure<SharedKeys::Failure>(call, [&](const SharedKeys::Failure& error) { EXPECT_EQ(error.kind(), kind); });
}

}  // namespace

// EXPECT_STREQ compares the characters; EXPECT_EQ on what() would compare pointers.
TEST(SharedKeysFailure, Descriptions) {
    using F = SharedKeys::Failure;
    EXPECT_STREQ(F(F::Case::locked).what(), "private notes are locked on this device");
    EXPECT_STREQ(F(F::Case::noKeyPair).what(),
                 "this person has no key pair yet; it is made when private notes are next unlocked");
    EXPECT_STREQ(F(F::Case::waitingForKey).what(),
                 "this shared note is waiting for its key; it opens once the person who shared it is online");
}

// Sealing with no key id gives the version 1 form, which the person key opens directly. No server
// handler is set for a note here, and the unchanged total proves that none is needed.
TEST_F(SharedKeysTest, Version1ValueUsesThePersonKeyWithoutAsking) {
    SharedKeys keys(personKeys, store);
    const auto sealed = Seal::sealNote(personKey().bytes(), std::nullopt, org, "n", {"mine", std::nullopt});
    // Taken after the fixture's set-up and the sealing, so only calls made by the lookups below
    // can change the total.
    const int before = server->totalCalls();
    EXPECT_EQ(keys.key("n", sealed), personKey());
    EXPECT_EQ(keys.openNote(org, "n", sealed), (NoteContent{"mine", std::nullopt}));
    // Text that is no sealed value at all is left to the opening to refuse.
    EXPECT_EQ(keys.key("n", "not base64"), personKey());

    // The lookups above leave nothing behind that would stand in for the person key: once it is
    // locked, the same value fails, and that is found without a server call as well.
    personKeys->lockKey();
    expectFailureCase([&] { keys.key("n", sealed); }, SharedKeys::Failure::Case::locked);
    EXPECT_EQ(server->totalCalls(), before);
}

// With an empty published list and an org given, keyPair() makes a pair, publishes it and writes a
// copy to the store. The test follows that one pair through all three places.
TEST_F(SharedKeysTest, FirstKeyPairIsMadePublishedAndKept) {
    SharedKeys keys(personKeys, store);
    Json sent;
    // Records the parameters and still updates published, as the fixture's handler does; without
    // that the server would go on saying that no pair exists.
    server->on("set_person_keypair", [&](const Json& params) {
        sent = params;
        published = Json::array(
            {{{"public_key", params.at("p_public_key")}, {"sealed_private", params.at("p_sealed_private")}}});
        return Json();
    });
    const auto pair = keys.keyPair(org);
    EXPECT_EQ(sent.at("p_org"), org);
    EXPECT_EQ(sent.at("p_public_key"), KeyPair::publicKey(pair));
    // Opening the sent text with the person key has to give back the same scalar. Comparing public
    // keys alone would not show that the sealed half belongs to the pair.
    const auto opened =
        KeyPair::open(sent.at("p_sealed_private").get<std::string>(), personKey(), PersonKey::id(personKey()));
    EXPECT_EQ(opened.rawScalar(), pair.rawScalar());

    const auto kept = keptCopy();
    ASSERT_TRUE(kept);
    // The copy is labelled with the id of the pair's public key, although it is stored under the
    // person's account name.
    EXPECT_EQ(kept->keyID, PersonKey::id(pair.publicKey().x963()));
    EXPECT_EQ(kept->raw, pair.rawScalar());
    EXPECT_EQ(kept->registered, std::nullopt);

    // Cached from now on.
    const int before = server->totalCalls();
    EXPECT_EQ(keys.keyPair(org).rawScalar(), pair.rawScalar());
    // The org matters only for publishing a new pair, so a cached pair is returned without one.
    EXPECT_EQ(keys.keyPair(std::nullopt).rawScalar(), pair.rawScalar());
    EXPECT_EQ(server->totalCalls(), before);
}

// An org is what permits making a pair. Without it a missing pair is an error, so merely reading a
// note never publishes anything.
TEST_F(SharedKeysTest, WithoutAPublishedPairNothingIsMadeUnlessAnOrgIsGiven) {
    SharedKeys keys(personKeys, store);
    expectFailureCase([&] { keys.keyPair(std::nullopt); }, SharedKeys::Failure::Case::noKeyPair);
    const auto other = KeyPair::generate();
    const auto shared = share("n", other);
    // key() takes no org, so it cannot publish either. The note is wrapped to a pair the server
    // does not list, and the lookup ends in noKeyPair.
    expectFailureCase([&] { keys.key("n", shared.sealed); }, SharedKeys::Failure::Case::noKeyPair);
    EXPECT_EQ(server->calls("set_person_keypair"), 0);

    // An org alone is not enough: the new private key has to be sealed under the person key before
    // it is sent. With that key locked, the call fails and nothing is published.
    personKeys->lockKey();
    expectFailureCase([&] { keys.keyPair(org); }, SharedKeys::Failure::Case::locked);
    EXPECT_EQ(server->calls("set_person_keypair"), 0);
}

// The copy may be written only after the server has accepted the pair. Otherwise a refused pair
// would stay on this device, and others would never find its public key.
TEST_F(SharedKeysTest, FailedPublicationKeepsNothing) {
    SharedKeys keys(personKeys, store);
    server->on("set_person_keypair",
               [](const Json&) -> Json { throw WireError::http("set_person_keypair", 409, "x"); });
    expectFailure<WireError>([&] { keys.keyPair(org); },
                             [](const WireError& error) { EXPECT_EQ(error.status(), 409); });
    EXPECT_FALSE(keptCopy());
    // The failure is not remembered. The second attempt asks for the published pair again, which
    // makes the count below 2.
    EXPECT_THROW(keys.keyPair(org), WireError);
    EXPECT_EQ(server->calls("get_person_keypair"), 2);
}

// A pair already on the server is used even though this device has no copy: it is opened with the
// person key, kept, and not published a second time.
TEST_F(SharedKeysTest, PublishedPairIsOpenedCheckedAndKept) {
    const auto pair = publishElsewhere();
    SharedKeys keys(personKeys, store);
    EXPECT_EQ(keys.keyPair(std::nullopt).rawScalar(), pair.rawScalar());
    ASSERT_TRUE(keptCopy());
    EXPECT_EQ(keptCopy()->raw, pair.rawScalar());
    EXPECT_EQ(server->calls("set_person_keypair"), 0);
}

TEST_F(SharedKeysTest, PublishedPairThatDoesNotOpenOrMatch) {
    // A private key sealed under another person key.
    {
        // The row is well formed and its two halves belong together, but the private half is
        // sealed under a key this person does not hold. Opening it is what fails, hence
        // Seal::Unreadable.
        const auto pair = KeyPair::generate();
        const auto otherPersonKey = SymmetricKey::random(32);
        const auto p = KeyPair::publish(pair, otherPersonKey, PersonKey::id(otherPersonKey));
        published = Json::array({{{"public_key", p.publicKey}, {"sealed_private", p.sealedPrivate}}});
        SharedKeys keys(personKeys, store);
        EXPECT_THROW(keys.keyPair(std::nullopt), Seal::Unreadable);
    }
    // A public key that is not the sealed private key's.
    {
        // Here the sealed half opens with the person key, and only the comparison with the listed
        // public key fails. That gives the other error type, KeyPair::Unreadable.
        publishElsewhere();
        published[0]["public_key"] = KeyPair::publicKey(KeyPair::generate());
        SharedKeys keys(personKeys, store);
        EXPECT_THROW(keys.keyPair(std::nullopt), KeyPair::Unreadable);
    }
    // Neither pair may reach the store, where a later offline start would use it without a public
    // key to compare.
    EXPECT_FALSE(keptCopy());
}

// An org is passed on purpose. A malformed answer must not be taken for "no pair yet", which would
// publish a new pair over the person's real one; the zero count after the loop checks this.
TEST_F(SharedKeysTest, AnswersOfTheWrongShape) {
    SharedKeys keys(personKeys, store);
    const auto pair = publishElsewhere();
    const auto good = published[0];
    // Both helpers change a copy of the good row, so each case differs from it in one field.
    auto without = [&](const char* name) {
        auto row = good;
        row.erase(name);
        return row;
    };
    auto with = [&](const char* name, Json value) {
        auto row = good;
        row[name] = std::move(value);
        return row;
    };
    // The subject tells two levels apart: "result" when the answer is not a list of objects, "row"
    // when a field within an object is wrong.
    const struct {
        const char* name;
        Json answer;
        const char* subject;
    } cases[] = {
        {"object", good, "get_person_keypair result"},
        {"null", Json(), "get_person_keypair result"},
        {"list with a non-object", Json::array({good, 3}), "get_person_keypair result"},
        {"no public key", Json::array({without("public_key")}), "get_person_keypair row"},
        {"public key not base64", Json::array({with("public_key", "*")}), "get_person_keypair row"},
        {"public key a number", Json::array({with("public_key", 5)}), "get_person_keypair row"},
        {"no sealed private", Json::array({without("sealed_private")}), "get_person_keypair row"},
        {"sealed private null", Json::array({with("sealed_private", nullptr)}), "get_person_keypair row"},
    };
    // One SharedKeys serves all the cases. That works because a failed fetch leaves nothing
    // cached, so each round reads the answer just set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        published = c.answer;
        expectShape([&] { keys.keyPair(org); }, c.subject);
    }
    EXPECT_EQ(server->calls("set_person_keypair"), 0);
    // White space in the public key text is tolerated.
    auto spaced = good;
    // Puts a space in front and a line break at index 20 of the text. get() returns a copy, so
    // good itself stays unchanged.
    spaced["public_key"] = " " + good["public_key"].get<std::string>().insert(20, "\n");
    published = Json::array({spaced});
    EXPECT_EQ(keys.keyPair(org).rawScalar(), pair.rawScalar());
}

// The copy's id matches the published public key, so the sealed private key need not be opened and
// the locked person key does not matter.
TEST_F(SharedKeysTest, MatchingKeptCopyServesWithoutThePersonKey) {
    const auto pair = publishElsewhere();
    keepCopy(pair);
    personKeys->lockKey();
    SharedKeys keys(personKeys, store);
    EXPECT_EQ(keys.keyPair(std::nullopt).rawScalar(), pair.rawScalar());
}

// The server's list decides which pair is current. A copy with another id is dropped, and the
// listed pair is opened and kept in its place.
TEST_F(SharedKeysTest, KeptCopyOfAnotherPairIsReplacedByTheServersPair) {
    const auto old = KeyPair::generate();
    keepCopy(old);
    const auto current = publishElsewhere();
    SharedKeys keys(personKeys, store);
    EXPECT_EQ(keys.keyPair(std::nullopt).rawScalar(), current.rawScalar());
    ASSERT_TRUE(keptCopy());
    EXPECT_EQ(keptCopy()->raw, current.rawScalar());

    // Without the person key, the other copy is still removed, and the pair
    // cannot be had.
    keepCopy(old);
    personKeys->lockKey();
    // A new instance is needed because the first has the current pair cached and would answer from
    // that.
    SharedKeys locked(personKeys, store);
    expectFailureCase([&] { locked.keyPair(std::nullopt); }, SharedKeys::Failure::Case::locked);
    EXPECT_FALSE(keptCopy());
}

// A kept copy is checked for itself even when there is no public key to compare it with. One that
// fails is removed from the store, not just passed over.
TEST_F(SharedKeysTest, UnsoundKeptCopiesAreRemoved) {
    const auto pair = KeyPair::generate();
    // In order: a scalar one byte short of 32, a scalar of zero, which is no valid private key,
    // and a good scalar under an id that is not its own.
    const KeptKey unsound[] = {
        KeptKey(PersonKey::id(pair.publicKey().x963()), Platform::Bytes(31, 1)),
        KeptKey(PersonKey::id(pair.publicKey().x963()), Platform::Bytes(32, 0)),
        KeptKey(std::string(32, 'a'), pair.rawScalar()),
    };
    for (const auto& kept : unsound) {
        store->write(person + ":keypair", kept);
        SharedKeys keys(personKeys, store);
        // Passing nullopt means that no published key is known, as when the server cannot be
        // reached.
        EXPECT_EQ(keys.keptPair(std::nullopt), std::nullopt);
        EXPECT_FALSE(keptCopy());
    }
    // A sound copy is given back without a public key to compare.
    keepCopy(pair);
    SharedKeys keys(personKeys, store);
    ASSERT_TRUE(keys.keptPair(std::nullopt));
    EXPECT_EQ(keys.keptPair(std::nullopt)->rawScalar(), pair.rawScalar());
}

// The kind of failure decides. An ordinary exception from the call lets the kept copy serve, while
// a WireError or a cancellation goes to the caller even though a copy exists.
TEST_F(SharedKeysTest, OfflineFallsBackToTheKeptCopyButARefusalDoesNot) {
    const auto pair = KeyPair::generate();
    server->on("get_person_keypair", [](const Json&) -> Json { throw std::runtime_error("offline"); });
    {
        SharedKeys keys(personKeys, store);
        // With no copy to fall back on, the original error comes through. The org does not lead to
        // a new pair either, since an unreachable server has not said that none exists.
        expectFailure<std::runtime_error>([&] { keys.keyPair(org); },
                                          [](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "offline"); });
    }
    keepCopy(pair);
    {
        // Each block builds its own instance, as a pair obtained in one would be cached and hide
        // the next failure.
        SharedKeys keys(personKeys, store);
        EXPECT_EQ(keys.keyPair(org).rawScalar(), pair.rawScalar());
    }
    server->on("get_person_keypair",
               [](const Json&) -> Json { throw WireError::http("get_person_keypair", 500, "down"); });
    {
        SharedKeys keys(personKeys, store);
        EXPECT_THROW(keys.keyPair(org), WireError);
    }
    // A caller that cancelled must learn that the call stopped, so the copy does not cover this
    // up.
    server->on("get_person_keypair", [](const Json&) -> Json { throw Platform::Cancelled(); });
    {
        SharedKeys keys(personKeys, store);
        EXPECT_THROW(keys.keyPair(org), Platform::Cancelled);
    }
}

TEST_F(SharedKeysTest, KeychainFailuresAreLoggedAndNeverFailThePair) {
    TestSupport::LogCapture log;
    // Only SharedKeys gets this store. personKeys goes on using the fixture's own, so the person
    // key stays available while these calls fail.
    auto failing = std::make_shared<FailingStore>();
    const auto current = publishElsewhere();

    // Nothing can be read or kept: the server's pair is opened and used.
    failing->failReads = true;
    failing->failWrites = true;
    SharedKeys unkept(personKeys, failing);
    EXPECT_EQ(unkept.keyPair(std::nullopt).rawScalar(), current.rawScalar());
    EXPECT_TRUE(log.contains("shared keys: reading the kept key pair: keychain locked"));
    EXPECT_TRUE(log.contains("shared keys: keeping the key pair: keychain locked"));

    // A copy of another pair that cannot be removed is refused all the same.
    failing->failReads = false;
    failing->failRemoves = true;
    const auto old = KeyPair::generate();
    // The qualified call goes past the override, because failWrites is still true and would make
    // it throw.
    failing->MemoryKeyStore::write(person + ":keypair",
                                   KeptKey(PersonKey::id(old.publicKey().x963()), old.rawScalar()));
    // The old copy can be neither removed nor overwritten now, so it stays in the store. The
    // offline part below depends on that.
    SharedKeys stale(personKeys, failing);
    EXPECT_EQ(stale.keyPair(std::nullopt).rawScalar(), current.rawScalar());
    EXPECT_TRUE(log.contains("shared keys: removing the kept key pair: keychain locked"));

    // Offline: a readable copy serves, and the network's failure is logged;
    // an unreadable one leaves the network's failure to the caller.
    server->on("get_person_keypair", [](const Json&) -> Json { throw std::runtime_error("offline"); });
    // Offline there is no published key to compare with, so the old pair is accepted here although
    // the same copy was refused just above.
    SharedKeys offline(personKeys, failing);
    EXPECT_EQ(offline.keyPair(org).rawScalar(), old.rawScalar());
    EXPECT_TRUE(log.contains("shared keys: fetching the key pair: offline"));
    failing->failReads = true;
    SharedKeys unreadable(personKeys, failing);
    expectFailure<std::runtime_error>([&] { unreadable.keyPair(org); },
                                      [](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "offline"); });
}

// The first opening fetches and unwraps the note key; later lookups by the same key id need
// neither the server nor the pair.
TEST_F(SharedKeysTest, SharedNoteOpensAndItsKeyIsCached) {
    SharedKeys keys(personKeys, store);
    const auto pair = keys.keyPair(org);
    const auto a = share("note-a", pair, "first");
    EXPECT_EQ(keys.openNote(org, "note-a", a.sealed), (NoteContent{"first", "b"}));
    // Another value under the same key id: answered from the cache.
    const auto again = Seal::sealNote(a.key.bytes(), a.keyID, org, "note-a", {"second", std::nullopt});
    EXPECT_EQ(keys.key("note-a", again), a.key);
    EXPECT_EQ(server->calls("note_keys"), 1);

    keys.forget();
    // Read after forget(). Both the note key and the pair are dropped, so the next lookup asks
    // once more for each.
    const int pairCalls = server->calls("get_person_keypair");
    EXPECT_EQ(keys.key("note-a", again), a.key);
    EXPECT_EQ(server->calls("note_keys"), 2);
    EXPECT_EQ(server->calls("get_person_keypair"), pairCalls + 1);

    // A cached pair and note key outlast the person key being dropped.
    personKeys->lockKey();
    EXPECT_EQ(keys.key("note-a", again), a.key);
    // This note's key is not cached, yet it can be unwrapped with the cached pair while the person
    // key is locked.
    const auto b = share("note-b", pair);
    EXPECT_EQ(keys.key("note-b", b.sealed), b.key);
}

// Separates two outcomes. When no usable row exists, the key may still arrive and the failure is
// waitingForKey; a wrong list, a wrapping that does not open or a refused call is a real error.
TEST_F(SharedKeysTest, NoteKeysThatDoNotServe) {
    SharedKeys keys(personKeys, store);
    const auto pair = keys.keyPair(org);
    const auto shared = share("n", pair);
    const auto row = noteKeys.find("n")->second;
    auto with = [&](const char* name, Json value) {
        auto changed = row;
        changed[name] = std::move(value);
        return changed;
    };
    // Key ids are compared exactly, so the same id in capitals counts as another key.
    auto upper = shared.keyID;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The key, key id, note and recipient's public key are all right. Only the person in the
    // context differs, so a failure to open it comes from that binding.
    const auto otherRecipient =
        KeyPair::wrap(shared.key, KeyPair::publicKey(pair), {"n", shared.keyID, "someone-else"});

    // The last case shows that the first row with the right key id decides: a good row after it is
    // not tried.
    const struct {
        const char* name;
        Json rows;
    } waiting[] = {
        {"no rows", Json::array()},
        {"other key ids only", Json::array({with("key_id", std::string(32, 'e'))})},
        {"key id in upper case", Json::array({with("key_id", upper)})},
        {"key id not text", Json::array({with("key_id", 7)})},
        {"no wrapped", Json::array({with("wrapped", nullptr)})},
        {"first matching row has no wrapped", Json::array({with("wrapped", 1), row})},
    };
    for (const auto& c : waiting) {
        SCOPED_TRACE(c.name);
        // The handler refers to c and does not copy it, so it has to be replaced before c is gone;
        // the next round, or the line after the loop, does so.
        server->on("note_keys", [&](const Json&) { return c.rows; });
        expectFailureCase([&] { keys.key("n", shared.sealed); }, SharedKeys::Failure::Case::waitingForKey);
    }
    server->on("note_keys", [&](const Json&) { return row; });
    expectShape([&] { keys.key("n", shared.sealed); }, "note_keys result");
    server->on("note_keys", [&](const Json&) { return Json::array({with("wrapped", otherRecipient)}); });
    EXPECT_THROW(keys.key("n", shared.sealed), KeyPair::Unreadable);
    server->on("note_keys", [&](const Json&) -> Json { throw WireError::http("note_keys", 401, "no"); });
    EXPECT_THROW(keys.key("n", shared.sealed), WireError);
    // None of these was cached.
    server->on("note_keys", [&](const Json&) { return Json::array({with("key_id", "x"), row}); });
    // Success here shows that no earlier failure was remembered, and that a row with another id is
    // skipped on the way to the right one.
    EXPECT_EQ(keys.key("n", shared.sealed), shared.key);
}

// The note id is part of the wrapping's context and the server's lookup, so changing its case
// would lose the key.
TEST_F(SharedKeysTest, NoteIdIsSentUnchanged) {
    SharedKeys keys(personKeys, store);
    const auto pair = keys.keyPair(org);
    const auto shared = share("Note-UPPER", pair);
    Json sent;
    server->on("note_keys", [&](const Json& params) {
        sent = params;
        return Json::array({noteKeys.find("Note-UPPER")->second});
    });
    EXPECT_EQ(keys.key("Note-UPPER", shared.sealed), shared.key);
    // Compares the whole object, so a parameter added beside p_note fails too.
    EXPECT_EQ(sent, (Json{{"p_note", "Note-UPPER"}}));
}

// Six threads ask before any pair exists. If each made its own, the last one published would win
// and the other callers would hold keys the server does not list.
TEST_F(SharedKeysTest, OverlappingFirstCallsPublishOnce) {
    SharedKeys keys(personKeys, store);
    // Sized before the threads start, so each writes its own element and the vector never moves
    // its storage.
    std::vector<std::string> publicKeys(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < publicKeys.size(); ++i) {
        threads.emplace_back([&, i] { publicKeys[i] = KeyPair::publicKey(keys.keyPair(org)); });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(server->calls("set_person_keypair"), 1);
    for (const auto& publicKey : publicKeys)
        EXPECT_EQ(publicKey, publicKeys.front());
}

// Openings race with forget(), which may drop the pair or a note key at any moment. Each opening
// still has to give the right note.
TEST_F(SharedKeysTest, ConcurrentCallsAndForgettingAgree) {
    SharedKeys keys(personKeys, store);
    const auto pair = keys.keyPair(org);
    std::vector<SharedNote> notes;
    // Each title equals its note id, so a mix-up between notes shows as a wrong title. All rows
    // are added before the threads start, because the handlers read noteKeys without a lock.
    for (const char* note : {"a", "b", "c"})
        notes.push_back(share(note, pair, note));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Six threads open 10 notes each, 60 in all. The index staggers them: thread 4 in round 1
    // takes (4 + 1) % 3 = 2, which is note "c".
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                const auto& shared = notes[static_cast<std::size_t>(t + round) % notes.size()];
                if (keys.openNote(org, shared.note, shared.sealed).title != shared.note) ++wrong;
                // Only thread 0 forgets, in rounds 0, 3, 6 and 9, so the other threads meet both a
                // filled and an emptied cache.
                if (t == 0 && round % 3 == 0) keys.forget();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}
