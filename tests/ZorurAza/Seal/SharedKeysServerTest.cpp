// Shared keys against the stand-in notes server: two people, each signed in
// with a session, publishing key pairs and reading a note one shares with
// the other.
#include "Platform/Text/Base64.h"
#include "ZorurAza/Keys/MemoryKeyStore.h"
#include "ZorurAza/Keys/PersonKeys.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/Seal/SharedKeys.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "standins/server/ServerProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

using namespace ZorurAza;
using Json = nlohmann::json;

namespace {

// One signed-in person on one device, with a held person key.
struct Device {
    std::shared_ptr<SupabaseHTTP> http;
    std::shared_ptr<Session> session;
    // Made by this initializer in both constructors, so each device starts with a store of its
    // own, even when it shares the session.
    std::shared_ptr<MemoryKeyStore> store = std::make_shared<MemoryKeyStore>();
    std::shared_ptr<PersonKeys> personKeys;
    std::shared_ptr<SharedKeys> sharedKeys;
    std::string org;

    // Signs in for real, in the order the steps need: the code can be read only after it is
    // requested, and the personal org is asked for once verify has signed the person in. No person
    // key exists yet; a test calls setUpWithoutPhrase for that.
    Device(standins::ServerProcess& server, const std::string& email) {
        http = std::make_shared<SupabaseHTTP>(Endpoint{server.baseURL(), server.anonKey()}, nullptr,
                                              std::vector<double>{});
        session = std::make_shared<Session>(http, std::make_shared<MemoryVault>());
        session->requestCode(email);
        session->verify(email, server.emailedCode(email).value());
        org = session->personalOrg();
        // PersonKeys and SharedKeys get the same store, so the person key and the key pair are
        // kept side by side.
        personKeys = std::make_shared<PersonKeys>(session, http, store);
        sharedKeys = std::make_shared<SharedKeys>(personKeys, store);
    }

    // The same person on another device that received the person key.
    Device(const Device& first, standins::ServerProcess&) : http(first.http), session(first.session), org(first.org) {
        // Throws if the first device keeps no person key, so its setup must come first.
        const auto kept = first.personKeys->kept().value();
        // Written before PersonKeys is built on this store, which then starts out unlocked.
        store->write(first.personKeys->account(), kept);
        personKeys = std::make_shared<PersonKeys>(session, http, store);
        sharedKeys = std::make_shared<SharedKeys>(personKeys, store);
    }

    const std::string& account() const { return personKeys->account(); }
    // Calls a server procedure through the device's PersonKeys. A refusal arrives as a thrown
    // WireError that carries the HTTP status.
    Json rpc(const std::string& name, const Json& params) { return personKeys->rpc()(name, params, {}); }
};

struct SharedKeysServerTest : testing::Test {
    // A new fixture is made for each test, so each one starts its own server process.
    standins::ServerProcess server;
};

}  // namespace

TEST_F(SharedKeysServerTest, PairIsPublishedOnceAndOpensOnTheOtherDevice) {
    Device first(server, "ada@example.com");
    // The person key comes first because publishing a pair seals its private half under that key.
    first.personKeys->setUpWithoutPhrase(first.org);
    // Makes the pair and publishes it: the row read next was put there by this call.
    const auto pair = first.sharedKeys->keyPair(first.org);

    const auto rows = first.rpc("get_person_keypair", Json::object());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("public_key"), KeyPair::publicKey(pair));

    Device second(first, server);
    ASSERT_EQ(second.personKeys->state(), PersonKeys::State::unlocked);
    // The new device's store held just the person key, so an equal scalar means the published pair
    // was fetched and opened, not replaced by a new one.
    EXPECT_EQ(second.sharedKeys->keyPair(std::nullopt).rawScalar(), pair.rawScalar());
    // It is kept there now, so it serves without the person key.
    second.personKeys->lockKey();
    // A new SharedKeys on the same store carries nothing over in memory. With the person key
    // locked, the pair has to come from the store.
    SharedKeys later(second.personKeys, second.store);
    EXPECT_EQ(later.keyPair(std::nullopt).rawScalar(), pair.rawScalar());
}

TEST_F(SharedKeysServerTest, NoteSharedWithAnotherPersonOpensForThemOnly) {
    Device ada(server, "ada@example.com");
    Device bo(server, "bo@example.com");
    ada.personKeys->setUpWithoutPhrase(ada.org);
    bo.personKeys->setUpWithoutPhrase(bo.org);
    const auto boPair = bo.sharedKeys->keyPair(bo.org);
    // Read back from the server, as a sender would get it; the note key is wrapped for this public
    // key below.
    const auto boPublic = bo.rpc("get_person_keypair", Json::object()).at(0).at("public_key").get<std::string>();
    ASSERT_EQ(boPublic, KeyPair::publicKey(boPair));

    // Ada seals a note with a note key and wraps the key for Bo.
    const std::string note = "4f1c2a9e-0000-4000-8000-000000000001";
    const auto noteKey = KeyPair::contentKey();
    // Passing the key id makes a version-2 value, whose header tells a reader which note key to
    // ask for.
    const auto sealed = Seal::sealNote(noteKey.key.bytes(), noteKey.keyID, ada.org, note, {"plans", "for friday"});
    // Puts the wrapped key directly on the server. Wrapping takes the note, the key id and the
    // receiving account along with the public key, and the reader must come with the same ones.
    server.control("note_keys",
                   {{"user_id", bo.account()},
                    {"note", note},
                    {"key_id", noteKey.keyID},
                    {"wrapped", KeyPair::wrap(noteKey.key, boPublic, {note, noteKey.keyID, bo.account()})}});

    // The reader passes no key: the id in the sealed value leads to the wrapped row, and the
    // reader's private key unwraps it.
    EXPECT_EQ(bo.sharedKeys->openNote(ada.org, note, sealed), (NoteContent{"plans", "for friday"}));
    EXPECT_EQ(bo.sharedKeys->key(note, sealed), noteKey.key);

    // Ada has a key pair but nothing was wrapped for her.
    ada.sharedKeys->keyPair(ada.org);
    // EXPECT_THROW would check the type alone; the kind matters here, because waiting for a key is
    // a different state from a key that fails to open.
    try {
        ada.sharedKeys->key(note, sealed);
        // Reached when no exception came, which would otherwise let the test pass unnoticed.
        ADD_FAILURE() << "opened";
    } catch (const SharedKeys::Failure& failure) {
        EXPECT_EQ(failure.kind(), SharedKeys::Failure::Case::waitingForKey);
    }
    // A key wrapped for Bo but put under Ada's name does not unwrap for Ada.
    server.control("note_keys",
                   {{"user_id", ada.account()},
                    {"note", note},
                    {"key_id", noteKey.keyID},
                    {"wrapped", KeyPair::wrap(noteKey.key, boPublic, {note, noteKey.keyID, bo.account()})}});
    // The row is found now, so the result changes from waitingForKey to an unwrapping error: it
    // was made for another public key and another account.
    EXPECT_THROW(ada.sharedKeys->key(note, sealed), KeyPair::Unreadable);
}

TEST_F(SharedKeysServerTest, ServerKeepsOnePairAndChecksWhatItIsGiven) {
    Device ada(server, "ada@example.com");
    ada.personKeys->setUpWithoutPhrase(ada.org);
    const auto personKey = ada.personKeys->key().value();
    const auto pair = KeyPair::generate();
    // Prepares the public key and the sealed private half without sending them: the server still
    // answers with an empty list below.
    const auto published = KeyPair::publish(pair, personKey, PersonKey::id(personKey));
    const Json params{
        {"p_org", ada.org}, {"p_public_key", published.publicKey}, {"p_sealed_private", published.sealedPrivate}};
    EXPECT_EQ(ada.rpc("get_person_keypair", Json::object()), Json::array());
    ada.rpc("set_person_keypair", params);
    ada.rpc("set_person_keypair", params);  // the same pair again is fine

    const auto other = KeyPair::publish(KeyPair::generate(), personKey, PersonKey::id(personKey));
    // Same org and same person but another valid pair, so just the one-pair rule can refuse it.
    auto withOther = params;
    withOther["p_public_key"] = other.publicKey;
    withOther["p_sealed_private"] = other.sealedPrivate;
    // Turns a call into a status: 200 if nothing is thrown, otherwise the error's own. Exceptions
    // of other types pass through and fail the test.
    auto statusOf = [&](const std::string& name, const Json& p) {
        try {
            ada.rpc(name, p);
            return 200;
        } catch (const WireError& error) {
            EXPECT_EQ(error.kind(), WireError::Case::http);
            return error.status();
        }
    };
    // Sending the stored pair again is accepted, but a second pair conflicts with it and must not
    // replace it.
    EXPECT_EQ(statusOf("set_person_keypair", withOther), 409);

    // A well-formed sealed value that carries a key id, so it decodes as base64 and differs from
    // an accepted one in its version.
    const auto shared = Seal::sealShared(personKey.bytes(), std::string(32, 'a'), Seal::Scope::Keypair{"k"}, {});
    // Each case replaces one member of parameters that were accepted above, so the status can be
    // traced to that member. A null org is a malformed request (400), while an org the caller does
    // not belong to is forbidden (403).
    const struct {
        const char* name;
        const char* member;
        Json value;
        int status;
    } refused[] = {
        {"no org", "p_org", nullptr, 400},
        {"another org", "p_org", "not-my-org", 403},
        {"public key of 64 bytes", "p_public_key",
         Platform::base64Encode(Platform::BytesView(*Platform::base64Decode(published.publicKey)).first(64)), 400},
        {"public key not base64", "p_public_key", "*", 400},
        {"sealed private as version 2", "p_sealed_private", shared, 400},
        {"sealed private not base64", "p_sealed_private", "**", 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so changes do not add up.
        auto p = params;
        p[c.member] = c.value;
        EXPECT_EQ(statusOf("set_person_keypair", p), c.status);
    }
    EXPECT_EQ(statusOf("note_keys", Json::object()), 400);
    // After all the refusals the first pair is still there unchanged, so a refused call stores
    // nothing.
    const auto rows = ada.rpc("get_person_keypair", Json::object());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("public_key"), published.publicKey);
    EXPECT_EQ(rows[0].at("sealed_private"), published.sealedPrivate);

    // Without a signed-in caller, every procedure refuses.
    httplib::Client client("127.0.0.1", server.port());
    // Sends the API key but no session token, so the key alone does not pass for a signed-in
    // person. The body would be valid for set_person_keypair, which leaves the missing sign-in as
    // the reason for the 401.
    for (const char* name : {"get_person_keypair", "set_person_keypair", "note_keys"}) {
        SCOPED_TRACE(name);
        const auto answer =
            client.Post((std::string("/rest/v1/rpc/") + name).c_str(), httplib::Headers{{"apikey", server.anonKey()}},
                        params.dump(), "application/json");
        // Stops here if no response came at all, since the next line reads through the result.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
    }
}
