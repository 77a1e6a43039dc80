#include "ZorurAza/SignInHandoff/MacHandoff.h"

#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/ProofKey.h"
#include "ZorurAza/Session/WatchSignInError.h"
#include "ZorurAza/SignInHandoff/HandoffKeychain.h"
#include "ZorurAza/SignInHandoff/MemoryHandoffStore.h"
#include "standins/server/ServerProcess.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace {

using ZorurAza::HandoffOffer;
using ZorurAza::MacHandoff;
using Outcome = ZorurAza::MacHandoff::Outcome;

// A vault that counts its saves, to see that foreign tokens are never kept.
struct CountingVault : ZorurAza::MemoryVault {
    std::atomic<int> saves{0};
    void save(const ZorurAza::Tokens& tokens) override {
        // Counted before the base class stores, so an attempt shows even if the tokens are removed
        // again later.
        ++saves;
        MemoryVault::save(tokens);
    }
};

// A store that counts its reads and can be made to fail.
struct WatchedStore : ZorurAza::MemoryHandoffStore {
    using MemoryHandoffStore::MemoryHandoffStore;
    int reads = 0;
    // While set, it is thrown by read(), after the read has been counted.
    std::optional<ZorurAza::HandoffStoreError> failure;
    // Separate from `failure`, so that an offer can be read and then fail to be written back.
    std::optional<ZorurAza::HandoffStoreError> writeFailure;
    std::optional<HandoffOffer> read() override {
        ++reads;
        if (failure) throw *failure;
        return MemoryHandoffStore::read();
    }
    void write(const HandoffOffer& offer) override {
        if (writeFailure) throw *writeFailure;
        MemoryHandoffStore::write(offer);
    }
};

// The helper's side against the stand-in server, which plays the main app's
// service too.
struct Handing {
    // Declared first because the session and the hand-off below take its URL in their
    // initialisers, and members are built in this order.
    standins::ServerProcess server;
    std::shared_ptr<CountingVault> vault = std::make_shared<CountingVault>();
    // The empty lambda stands in for waiting out the retry delays, so a repeated request does not
    // slow the test.
    std::shared_ptr<ZorurAza::Session> session = std::make_shared<ZorurAza::Session>(
        std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, nullptr,
                                                 ZorurAza::SupabaseHTTP::defaultRetryDelays,
                                                 [](std::chrono::nanoseconds, std::stop_token) {}),
        vault);
    std::shared_ptr<WatchedStore> store = std::make_shared<WatchedStore>();
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    int posts = 0;
    // The poster captures `this`, so a Handing must stay where it was built: a copy's lambda would
    // count in the old object. It counts before posting, so a failed post counts too.
    MacHandoff handoff{store, server.baseURL(), session, defaults,
                       [this](const std::string& url, const Platform::Bytes& body, std::stop_token stop) {
                           ++posts;
                           return ZorurAza::postJSON(url, body, stop);
                       }};

    // The main app offers a sign-in for `email`; returns the person's id.
    std::string offer(const std::string& email, const std::string& verifier, std::optional<std::string> mintFor = {}) {
        nlohmann::json body{{"email", email}, {"verifier", verifier}};
        if (mintFor) body["mint_for"] = *mintFor;
        // The server has to know the verifier before the hand-off posts it, and its reply supplies
        // the person id that the stored offer needs.
        std::string person = server.control("mac-offer", body)["person"];
        // This goes through the overridden write, so set writeFailure only after calling offer().
        store->write({person, email, verifier});
        return person;
    }
};

const std::string verifier = ZorurAza::ProofKey::newPair().verifier;

TEST(MacHandoff, TakesTheMainAppsSignIn) {
    Handing h;
    EXPECT_EQ(h.handoff.endpoint(), h.server.baseURL() + "api/mac/sign-in");
    std::string person = h.offer("ana@example.com", verifier);
    EXPECT_EQ(h.handoff.signInFromApp(), Outcome::signedIn);
    ASSERT_TRUE(h.session->isSignedIn());
    EXPECT_EQ(h.session->tokens()->userID, person);
    EXPECT_EQ(h.vault->load(), h.session->tokens());
    EXPECT_EQ(h.defaults->string("notes.handoff.follows"), person);
    // The qualified call skips the WatchedStore override, so looking at the store neither adds to
    // `reads` nor throws `failure`. Person and email outlive the verifier, which leaves
    // appSignedOut something to compare with.
    EXPECT_EQ(h.store->MemoryHandoffStore::read(), (HandoffOffer{person, "ana@example.com", std::nullopt}));

    // Signed in now: the keychain is not even read.
    int reads = h.store->reads;
    EXPECT_EQ(h.handoff.signInFromApp(), Outcome::noOffer);
    EXPECT_EQ(h.store->reads, reads);
}

TEST(MacHandoff, TokensForAnotherPersonAreNeverKept) {
    Handing h;
    // The offer names bo, but the server is told to mint the tokens for mallory.
    h.offer("bo@example.com", verifier, "mallory@example.com");
    try {
        h.handoff.signInFromApp();
        ADD_FAILURE() << "took tokens minted for another person";
    } catch (const ZorurAza::WatchSignInError& error) {
        // The status is 200 because the server did answer with success; the refusal comes from
        // comparing the minted person with the offered one.
        EXPECT_EQ(error, ZorurAza::WatchSignInError::refused(200, "minted for another person"));
        EXPECT_STREQ(error.what(), "watch sign-in answered 200: minted for another person");
    }
    EXPECT_FALSE(h.session->isSignedIn());
    EXPECT_EQ(h.vault->load(), std::nullopt);
    // An empty vault alone could also mean saved and then removed; the count rules that out.
    EXPECT_EQ(h.vault->saves.load(), 0) << "the foreign tokens reached the vault";
    EXPECT_EQ(h.defaults->value("notes.handoff.follows"), std::nullopt);
    EXPECT_FALSE(h.store->MemoryHandoffStore::read()->verifier);
}

TEST(MacHandoff, EveryAnswerSpendsTheVerifierButAFailedPostKeepsIt) {
    Handing h;
    // 404: the main app holds no pending sign-in for it.
    h.store->write({"p", std::nullopt, verifier});
    // A 404 is an ordinary outcome rather than an error, yet it spends the verifier, so each step
    // here writes a new offer first.
    EXPECT_EQ(h.handoff.signInFromApp(), Outcome::noOffer);
    EXPECT_FALSE(h.store->MemoryHandoffStore::read()->verifier);

    // 500: a refusal.
    h.store->write({"p", std::nullopt, verifier});
    h.server.control(
        "rules", {{"path", "api/mac/sign-in"}, {"action", "refuse"}, {"status", 500}, {"body", "bad"}, {"times", 1}});
    try {
        h.handoff.signInFromApp();
        ADD_FAILURE() << "no refusal";
    } catch (const ZorurAza::WatchSignInError& error) {
        EXPECT_EQ(error, ZorurAza::WatchSignInError::refused(500, "bad"));
    }
    EXPECT_FALSE(h.store->MemoryHandoffStore::read()->verifier);

    // The connection breaks: no answer, the offer stays as it was.
    h.store->write({"p", std::nullopt, verifier});
    h.server.control("rules", {{"path", "api/mac/sign-in"}, {"action", "drop"}, {"times", 1}});
    // Without an answer the verifier may still be good, so it is kept for another try.
    EXPECT_THROW(h.handoff.signInFromApp(), Platform::HttpError);
    EXPECT_EQ(h.store->MemoryHandoffStore::read()->verifier, verifier);
    EXPECT_FALSE(h.session->isSignedIn());
}

TEST(MacHandoff, AVerifierThatCannotBeSpentIsLoggedAndTheSignInStands) {
    Handing h;
    TestSupport::LogCapture log;
    std::string person = h.offer("eve@example.com", verifier);
    // Set after offer(), which writes to the same store and would throw otherwise.
    h.store->writeFailure = ZorurAza::HandoffStoreError::status(-25299);
    EXPECT_EQ(h.handoff.signInFromApp(), Outcome::signedIn);
    EXPECT_EQ(h.session->tokens()->userID, person);
    EXPECT_EQ(h.store->MemoryHandoffStore::read()->verifier, verifier) << "the write failed";
    EXPECT_TRUE(log.contains("mac hand-off: spending the verifier: the shared keychain answered -25299"));
}

TEST(MacHandoff, AnIncompleteTokenAnswerIsAShapeError) {
    Handing h;
    h.store->write({"p", std::nullopt, verifier});
    // The body is valid JSON under a 200, but its user object is empty, so there is no person to
    // check against the offer.
    h.server.control("rules", {{"path", "api/mac/sign-in"},
                               {"action", "refuse"},
                               {"status", 200},
                               {"body", R"({"access_token":"a","refresh_token":"r","user":{}})"},
                               {"times", 1}});
    try {
        h.handoff.signInFromApp();
        ADD_FAILURE() << "signed in with an incomplete token answer";
    } catch (const ZorurAza::WireError& error) {
        EXPECT_STREQ(error.what(), "unexpected shape: auth token response");
    }
    EXPECT_FALSE(h.session->isSignedIn());
    EXPECT_EQ(h.vault->saves.load(), 0);
    EXPECT_EQ(h.defaults->value("notes.handoff.follows"), std::nullopt);
    EXPECT_FALSE(h.store->MemoryHandoffStore::read()->verifier) << "an answer came: the verifier is spent";
}

TEST(MacHandoff, OffersWithoutAUsableVerifierSendNothing) {
    Handing h;
    // The cases are no verifier, 42 characters where PKCE asks for at least 43, and 42 + 1 = 43
    // characters whose last, a plus sign, PKCE does not allow.
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>{}, std::optional<std::string>(std::string(42, 'a')),
          std::optional<std::string>(std::string(42, 'a') + "+")}) {
        h.store->write({"p", std::nullopt, bad});
        EXPECT_EQ(h.handoff.signInFromApp(), Outcome::noOffer);
    }
    h.store->remove();
    EXPECT_EQ(h.handoff.signInFromApp(), Outcome::noOffer);
    EXPECT_EQ(h.posts, 0);
}

TEST(MacHandoff, StoreFailures) {
    Handing h;
    h.store->failure = ZorurAza::HandoffStoreError::unavailable();
    // An unavailable store is reported as an outcome, while another status, as below, is thrown to
    // the caller.
    EXPECT_EQ(h.handoff.signInFromApp(), Outcome::unavailable);
    h.store->failure = ZorurAza::HandoffStoreError::status(-25291);
    try {
        h.handoff.signInFromApp();
        ADD_FAILURE() << "no failure";
    } catch (const ZorurAza::HandoffStoreError& error) {
        EXPECT_EQ(error.code(), -25291);
    }
    EXPECT_EQ(h.posts, 0);
}

TEST(MacHandoff, FollowsTheMainAppsSignOut) {
    Handing h;
    std::string person = h.offer("cy@example.com", verifier);
    ASSERT_EQ(h.handoff.signInFromApp(), Outcome::signedIn);
    // Asked repeatedly, to show that asking does not use up the mark or the offer.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(h.handoff.appSignedOut()) << "the offer is still there";

    h.store->remove();  // the main app signed out
    // The mark names a person whose offer is gone, which is what counts as a sign-out. Answering
    // clears the mark, so the next call is false.
    EXPECT_TRUE(h.handoff.appSignedOut());
    EXPECT_EQ(h.defaults->value("notes.handoff.follows"), std::nullopt);
    EXPECT_FALSE(h.handoff.appSignedOut()) << "true only once";

    // Signed out: the mark goes.
    h.defaults->set("notes.handoff.follows", person);
    h.session->signOut();
    // The store is still empty and the mark is set again, so only the ended session keeps this
    // from being true.
    EXPECT_FALSE(h.handoff.appSignedOut());
    EXPECT_EQ(h.defaults->value("notes.handoff.follows"), std::nullopt);
}

TEST(MacHandoff, AnEmailSignInIsNeverFollowed) {
    Handing h;
    h.session->requestCode("di@example.com");
    h.session->verify("di@example.com", *h.server.emailedCode("di@example.com"));
    // The store is empty here as after a sign-out, but no mark was set, so nothing counts as lost.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(h.handoff.appSignedOut());

    // Another person's offer does not count, nor does a failing store.
    h.store->write({"someone-else", std::nullopt, std::nullopt});
    EXPECT_FALSE(h.handoff.appSignedOut());
    h.store->failure = ZorurAza::HandoffStoreError::status(1);
    // Unlike signInFromApp, this swallows the store's error: a failed read must not pass for a
    // removed offer.
    EXPECT_FALSE(h.handoff.appSignedOut());
    EXPECT_EQ(h.defaults->value("notes.handoff.follows"), std::nullopt);

    // Seeing the main app's offer for this person starts following it.
    h.store->failure.reset();
    // The person must equal the session's user id; the email and verifier play no part in
    // following.
    h.store->write({h.session->tokens()->userID, std::nullopt, std::nullopt});
    EXPECT_FALSE(h.handoff.appSignedOut());
    EXPECT_EQ(h.defaults->string("notes.handoff.follows"), h.session->tokens()->userID);
}

TEST(HandoffKeychain, KeepsTheOfferInTheSharedItem) {
    auto keychain = std::make_shared<Platform::MemoryKeychain>();
    ZorurAza::HandoffKeychain store(ZorurAza::HandoffKeychain::group, keychain);
    // Spelled out by hand, so a change to where the store keeps its item fails here.
    Platform::KeychainQuery item{"com.quillmere.notes.mac-handoff", "offer", "Z9X4K2W7Q5.com.quillmere.notes.shared"};
    EXPECT_EQ(store.read(), std::nullopt);
    store.write({"p", "e@x", "v"});
    EXPECT_EQ(store.read(), (HandoffOffer{"p", "e@x", "v"}));
    EXPECT_EQ(nlohmann::json::parse(keychain->read(item)->data),
              (nlohmann::json{{"person", "p"}, {"email", "e@x"}, {"verifier", "v"}}));
    EXPECT_EQ(keychain->read(item)->comment, "tavo helper: sign-in offer");  // its name in the person's keyring
    store.write({"p", std::nullopt, std::nullopt});
    // Missing fields are left out of the JSON, not written as null.
    EXPECT_EQ(Platform::toString(keychain->read(item)->data), "{\"person\":\"p\"}");

    // Written past the store: an item without a person reads as no offer, not as an error.
    keychain->write(item, {Platform::toBytes("{\"email\":\"no person\"}"), std::nullopt});
    EXPECT_EQ(store.read(), std::nullopt);
    store.remove();
    // Removing an item that is already gone must not throw.
    store.remove();
    EXPECT_EQ(keychain->size(), 0u);

    keychain->failWith(Platform::KeychainError::unavailable());
    try {
        store.read();
        ADD_FAILURE();
    } catch (const ZorurAza::HandoffStoreError& error) {
        EXPECT_EQ(error.kind(), ZorurAza::HandoffStoreError::Case::unavailable);
    }
    // Any code but unavailable has to come through unchanged, here 7, since callers read it from
    // the error.
    keychain->failWith(Platform::KeychainError::failure(7, "x"));
    try {
        store.write({"p", std::nullopt, std::nullopt});
        ADD_FAILURE();
    } catch (const ZorurAza::HandoffStoreError& error) {
        EXPECT_EQ(error.kind(), ZorurAza::HandoffStoreError::Case::status);
        EXPECT_EQ(error.code(), 7);
    }
}

// A null field equals a missing one and unknown keys are ignored, but a wrong type, such as 4 for
// the email, discards the whole offer even when the person is good.
TEST(HandoffOffer, ReadingRules) {
    auto decode = [](const char* text) { return HandoffOffer::decode(Platform::asBytes(text)); };
    EXPECT_EQ(decode(R"({"person":"p","email":null,"other":1})"), (HandoffOffer{"p", std::nullopt, std::nullopt}));
    EXPECT_EQ(decode(R"({"person":"p","verifier":"v"})"), (HandoffOffer{"p", std::nullopt, "v"}));
    EXPECT_EQ(decode(R"({"person":3})"), std::nullopt);
    EXPECT_EQ(decode(R"({"person":"p","email":4})"), std::nullopt);
    EXPECT_EQ(decode("nonsense"), std::nullopt);
}

}  // namespace
