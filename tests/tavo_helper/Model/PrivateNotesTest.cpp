#include "ModelFixture.h"

#include "Platform/Http/HttpTransport.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "ZorurAza/Keys/PersonKeychain.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Session/AuthError.h"
#include "tavo_helper/Model/UnlockText.h"
#include "tests/Support/Model/HeldTransport.h"

using namespace TestSupport;

namespace tavo_helper {
namespace {

using State = ZorurAza::PersonKeys::State;

constexpr const char* phrase = "correct horse battery staple";
constexpr std::int64_t quickRounds = 1000;
constexpr const char* setUpFallback = "private notes could not be set up. nothing changed; try again in a moment.";

// The person's second Mac: same server, a keychain of its own.
void onAnotherMac(ModelFixture& test, std::shared_ptr<Platform::MemoryKeychain>& keychain,
                  const std::function<void()>& remake) {
    test.endModel();
    keychain = std::make_shared<Platform::MemoryKeychain>();
    remake();
}

class PrivateNotes : public ModelFixture {
protected:
    void SetUp() override {
        defaults->remove("runsJobs");  // on: an unlock runs a jobs pass
        ownerAnswers = HelperModel::OwnerCheck::confirmed;
    }
    // The key this computer keeps for `account`.
    std::optional<ZorurAza::KeptKey> keptFor(const std::string& account) {
        return ZorurAza::PersonKeychain(ZorurAza::PersonKeychain::sharedGroup(model->info()), keychain).read(account);
    }
    std::string signedInPerson() { return model->session->tokens().value().userID; }
    // Waits for the sign-in's update and jobs switch (jobs on: its report
    // loop stays) after `jobsBefore` switches.
    void settleSignIn(std::size_t jobsBefore) {
        ASSERT_TRUE(runUntil([&] { return count("jobs") > jobsBefore && model->runningTasks() <= 1; }));
    }
    // Sets up private notes with the phrase wrapping the key in few rounds:
    // the tests' phrases guard nothing, and full rounds cost seconds under
    // the sanitizers, tens of seconds on a loaded machine.
    std::optional<std::string> setUpWithPhrase(const std::string& words) {
        model->personKeys()->setWrapRounds(quickRounds);
        return run(model->setUpPrivateNotes(words));
    }
    void secondMac(const std::string& email) {
        onAnotherMac(*this, keychain, [&] { makeModel(serverInfo()); });
        signInByCode(email);
        runUntil([&] { return count("jobs") >= 1 && model->runningTasks() <= 1; });
    }
};

TEST_F(PrivateNotes, SetUpWithAPhraseHandsTheKeyAtOnce) {
    makeModel(serverInfo());
    signInByCode("pia@example.com");
    runUntil([&] { return count("jobs") == 1; });
    EXPECT_EQ(model->privateNotes.get(), State::unset);
    EXPECT_EQ(count("key"), 0u) << "no key held yet";

    EXPECT_EQ(setUpWithPhrase(phrase), std::nullopt);
    EXPECT_EQ(model->privateNotes.get(), State::unlocked);
    runUntil([&] { return count("key") == 1; });
    const auto key = coreRequests("key").at(0);
    EXPECT_EQ(key["keyId"], model->keys->kept()->keyID);
    EXPECT_TRUE(model->core->heldKey()) << "held for a restart of the core";
    EXPECT_TRUE(run(model->isPhraseSet()));
}

TEST_F(PrivateNotes, SetUpRefusalsComeBeforeAnyServerStep) {
    // No server address: the phrase check first, then the missing client.
    makeModel(Json::object());
    EXPECT_EQ(run(model->setUpPrivateNotes("eleven char")), "Use at least 12 characters.");
    EXPECT_EQ(run(model->setUpPrivateNotes(phrase)), "sign in to tavo first.");
    EXPECT_EQ(run(model->setUpPrivateNotesAsOwner()).problem, "sign in to tavo first.");

    makeModel(serverInfo());
    signInByCode("quin@example.com");
    ownerAnswers = HelperModel::OwnerCheck::refused;
    endModel();
    makeModel(serverInfo());  // the same person, signed in from the keychain
    EXPECT_EQ(run(model->setUpPrivateNotesAsOwner()).problem,
              "private notes are set up once this computer knows it is you. try again.");
    EXPECT_EQ(model->privateNotes.get(), State::unset);
    EXPECT_FALSE(run(model->isPhraseSet()));
    EXPECT_EQ(run(model->refreshPrivateNotes())->kept(), std::nullopt) << "nothing registered";
    EXPECT_EQ(model->privateNotes.get(), State::unset);
}

// Choosing the phrase in the password window is neither a set-up nor a
// refusal: nothing is asked of the server, and no line about the password is
// given.
TEST_F(PrivateNotes, TheOwnerCheckSaysWhichWayThePersonWent) {
    using Owner = HelperModel::OwnerCheck;
    struct Case {
        Owner answer;
        std::optional<std::string> problem;
        State state;
    } cases[] = {
        {Owner::refused, "private notes are set up once this computer knows it is you. try again.", State::unset},
        {Owner::chosePhrase, std::nullopt, State::unset},
        {Owner::confirmed, std::nullopt, State::unlocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        ownerAnswers = c.answer;
        makeModel(serverInfo());
        const auto jobsBefore = count("jobs");
        signInByCode("ola" + std::to_string(static_cast<int>(c.answer)) + "@example.com");
        settleSignIn(jobsBefore);
        const auto registrations = [&] {
            const auto log = server().log();
            return log.find("rpc/register_person_key") != std::string::npos;
        };
        EXPECT_EQ(run(model->setUpPrivateNotesAsOwner()), (HelperModel::OwnerSetUp{c.answer, c.problem}));
        EXPECT_EQ(model->privateNotes.get(), c.state);
        EXPECT_EQ(registrations(), c.answer == Owner::confirmed);
        endModel();
    }
}

TEST_F(PrivateNotes, SetUpFailuresGiveTheirTexts) {
    makeModel(serverInfo());
    signInByCode("rue@example.com");
    run(model->organisationID());
    server().control("rules", {{"path", "rest/v1/rpc/*"}, {"action", "refuse"}, {"status", 503}});
    EXPECT_EQ(setUpWithPhrase(phrase), setUpFallback);
    EXPECT_EQ(run(model->setUpPrivateNotesAsOwner()).problem, setUpFallback);
    EXPECT_EQ(model->privateNotes.get(), State::unset);
    server().clearRules();

    // Signed out: the fallback, and a phrase may be set as far as this Mac knows.
    model->signOut();
    runUntil([&] { return !model->session->isSignedIn(); });
    EXPECT_EQ(run(model->setUpPrivateNotes(phrase)), setUpFallback);
    EXPECT_TRUE(run(model->isPhraseSet()));
    EXPECT_EQ(run(model->refreshPrivateNotes()), nullptr);
}

TEST_F(PrivateNotes, AKeyFromAnotherMacLeavesThisOneLocked) {
    makeModel(serverInfo());
    signInByCode("sol@example.com");
    ASSERT_EQ(run(model->setUpPrivateNotesAsOwner()).problem, std::nullopt);
    EXPECT_EQ(model->privateNotes.get(), State::unlocked);

    secondMac("sol@example.com");
    EXPECT_EQ(model->privateNotes.get(), State::locked) << "the sign-in's update refreshed it";
    EXPECT_EQ(run(model->setUpPrivateNotesAsOwner()).problem,
              "your private notes already have a key that this computer does not hold yet.");
    EXPECT_EQ(model->privateNotes.get(), State::locked);
}

TEST_F(PrivateNotes, UnlockingWithThePhrase) {
    makeModel(serverInfo());
    signInByCode("tam@example.com");
    ASSERT_EQ(setUpWithPhrase(phrase), std::nullopt);
    secondMac("tam@example.com");
    ASSERT_EQ(model->privateNotes.get(), State::locked);
    const auto keysBefore = count("key");

    // A wrong phrase: its text, nothing else changes.
    EXPECT_EQ(run(model->tryUnlockPrivateNotes("not the phrase at all")), UnlockText::wrongPhrase);
    EXPECT_EQ(model->problem.get(), UnlockText::wrongPhrase);
    EXPECT_EQ(model->privateNotes.get(), State::locked);

    // The right one as typed (no trimming) while jobs run: the key, then a pass.
    EXPECT_EQ(run(model->tryUnlockPrivateNotes(std::string(phrase) + " ")), UnlockText::wrongPhrase);
    EXPECT_EQ(run(model->tryUnlockPrivateNotes(phrase)), std::nullopt);
    EXPECT_EQ(model->privateNotes.get(), State::unlocked);
    EXPECT_EQ(model->problem.get(), std::nullopt);
    runUntil([&] { return count("jobsPass") == 1; });
    EXPECT_EQ(count("key"), keysBefore + 1);
    const auto ops = coreOps();
    EXPECT_EQ(std::vector<std::string>(ops.end() - 2, ops.end()), (std::vector<std::string>{"key", "jobsPass"}));
    EXPECT_EQ(model->lastJobs.get(), (JobsReport{0, 0, 0, std::nullopt}));
}

TEST_F(PrivateNotes, AnUnlockThatFailsForAnotherReasonSaysWhat) {
    makeModel(serverInfo());
    signInByCode("uma@example.com");
    ASSERT_EQ(setUpWithPhrase(phrase), std::nullopt);
    secondMac("uma@example.com");

    server().control("rules", {{"path", "rest/v1/rpc/*"}, {"action", "refuse"}, {"status", 503}});
    EXPECT_EQ(run(model->tryUnlockPrivateNotes(phrase)), UnlockText::network);
    EXPECT_EQ(model->problem.get(), UnlockText::network);
    EXPECT_EQ(model->privateNotes.get(), State::locked);
    server().clearRules();

    model->signOut();
    runUntil([&] { return !model->session->isSignedIn(); });
    EXPECT_EQ(run(model->tryUnlockPrivateNotes(phrase)), UnlockText::signIn);
}

TEST(UnlockTexts, OnlyAWrongPhraseBlamesThePhrase) {
    struct Case {
        std::string title;
        std::exception_ptr failure;
        std::string text;
    } cases[] = {
        {"wrong phrase", std::make_exception_ptr(ZorurAza::PersonKey::Failure::wrongPassphrase()),
         UnlockText::wrongPhrase},
        {"no phrase-wrapped copy", std::make_exception_ptr(ZorurAza::PersonKey::Failure::malformed()),
         UnlockText::other},
        {"never reached",
         std::make_exception_ptr(Platform::HttpError(Platform::HttpErrorCode::cannotConnectToHost, "x")),
         UnlockText::network},
        {"server busy", std::make_exception_ptr(ZorurAza::WireError::http("get_person_key", 503, "")),
         UnlockText::network},
        {"server refused", std::make_exception_ptr(ZorurAza::WireError::http("get_person_key", 400, "")),
         UnlockText::other},
        {"signed out", std::make_exception_ptr(ZorurAza::AuthError::signedOut()), UnlockText::signIn},
        {"session refused", std::make_exception_ptr(ZorurAza::AuthError::rejected("token", 401, "")),
         UnlockText::signIn},
        {"explained", std::make_exception_ptr(HelperCore::Failure("x", "refused", "the core says why.")),
         "the core says why."},
        {"core signed out", std::make_exception_ptr(HelperCore::Failure("x", "signedOut")), UnlockText::signIn},
        {"anything else", std::make_exception_ptr(std::runtime_error("disk full")), UnlockText::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnlockText::of(c.failure), c.text) << c.title;
}

TEST_F(PrivateNotes, TheKeyReachesTheCoreWhenItMayNeedIt) {
    makeModel(serverInfo());
    signInByCode("vic@example.com");
    // The sign-in's jobs switch hands the key too: it ends first.
    runUntil([&] { return count("jobs") == 1 && model->runningTasks() <= 1; });
    ASSERT_EQ(setUpWithPhrase(phrase), std::nullopt);
    runUntil([&] { return count("key") == 1; });

    // The update hands it once after each sign-in.
    model->keyHanded = false;
    run(model->updateNotes(HelperModel::Press::pressed));
    EXPECT_EQ(count("key"), 2u);
    EXPECT_TRUE(model->keyHanded);
    run(model->updateNotes(HelperModel::Press::pressed));
    EXPECT_EQ(count("key"), 2u);

    // A failed send leaves the request held for the core's next start.
    endModel();
    makeModel(serverInfo(), {{"TAVO_CORE_FAIL", "key:refused:"}});
    run(model->handKey());
    ASSERT_TRUE(model->core->heldKey());
    EXPECT_EQ((*model->core->heldKey())["keyId"], model->keys->kept()->keyID);
}

TEST_F(PrivateNotes, AKeyOnItsWayAtASignOutNeverReachesTheCore) {
    makeModel(serverInfo());
    signInByCode("wes@example.com");
    ASSERT_EQ(setUpWithPhrase(phrase), std::nullopt);
    // A new run over the kept tokens and the kept key: handing the key asks
    // the server for the key's state first, and the server answers slowly.
    endModel();
    auto held = std::make_shared<HeldTransport>(executor);
    transport = held;
    makeModel(serverInfo());
    held->holdNext("rest/v1/rpc/get_person_key_state");
    auto hand = Platform::spawn(executor, model->handKey());
    ASSERT_TRUE(runUntil([&] { return held->holding(); }));  // the hand-over waits for the server
    model->signOut();
    held->release();
    runUntil([&] { return hand.isDone() && model->runningTasks() == 0; });

    const int pid = model->core->process()->pid();
    EXPECT_EQ(coreOps(pid), std::vector<std::string>{"signOut"});
    EXPECT_FALSE(model->core->heldKey()) << "no key held for the next person's core";
    EXPECT_EQ(model->privateNotes.get(), State::unset);
}

// An unlock whose key, or whose jobs pass, is on its way when its person
// signs out: no pass reaches the core after the sign-out, and no report is
// kept for the next person.
TEST_F(PrivateNotes, AnUnlockOnItsWayAtASignOutRunsNoJobsPassForTheNextPerson) {
    makeModel(serverInfo());
    signInByCode("yan@example.com");
    ASSERT_EQ(setUpWithPhrase(phrase), std::nullopt);
    struct Case {
        const char* op;
        std::int64_t requests;  // the unlock's requests up to this one
    } cases[] = {{"key", 1}, {"jobsPass", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        // Another Mac: the key is not held here, and answers come late.
        onAnotherMac(*this, keychain, [&] {
            makeModel(serverInfo(), {{"TAVO_CORE_DELAY", std::string(c.op) + ":1000"}});
        });
        signInByCode("yan@example.com");
        runUntil([&] { return count("jobs") >= 1 && model->runningTasks() <= 1; });
        ASSERT_EQ(model->privateNotes.get(), State::locked);
        const JobsReport before{7, 7, 7, std::nullopt};
        model->lastJobs.set(before);
        const auto asked = model->core->lastRequestID();
        const int pid = model->core->process()->pid();
        auto unlock = Platform::spawn(executor, model->unlockPrivateNotes(phrase));
        ASSERT_TRUE(runUntil([&] { return model->core->lastRequestID() == asked + c.requests; }));
        model->signOut();
        signInByCode("zed@example.com");
        runUntil([&] { return unlock.isDone() && count("jobs") >= 2 && model->runningTasks() <= 1; });

        const auto ops = coreOps(pid);
        const auto signedOut = std::find(ops.begin(), ops.end(), "signOut");
        ASSERT_NE(signedOut, ops.end());
        EXPECT_EQ(std::find(signedOut, ops.end(), "jobsPass"), ops.end());
        EXPECT_EQ(model->lastJobs.get(), before);
        std::filesystem::remove(folder / "core.log");
    }
}

// One person's key never serves the next on this computer. A sets private
// notes up with a phrase and leaves, B signs in: B's core never hears of A's
// key, B is offered the set-up, and A's kept key stays A's. A leaves by
// signing out while something asks for the keys in the same turn (the
// session lets go of A's tokens only after), or A's tokens end underneath
// with no sign-out here.
TEST_F(PrivateNotes, OnePersonsKeyNeverServesTheNext) {
    struct Case {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        {"signed out",
         [&] {
             model->signOut();
             try {
                 model->personKeys();
             } catch (const ZorurAza::AuthError&) {
             }
         }},
        {"tokens ended underneath", [&] { model->session->signOut(); }},
    };
    int people = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onAnotherMac(*this, keychain, [&] { makeModel(serverInfo()); });
        signInByCode("ann" + std::to_string(++people) + "@example.com");
        settleSignIn(count("jobs"));
        ASSERT_EQ(setUpWithPhrase(phrase), std::nullopt);
        ASSERT_TRUE(runUntil([&] { return model->core->heldKey().has_value(); }));
        const auto annKey = model->keys->kept().value();
        const auto ann = signedInPerson();
        ASSERT_EQ(keptFor(ann), annKey);

        c.leave();
        const auto logBefore = coreLog().size();
        const auto jobsBefore = count("jobs");
        signInByCode("bea" + std::to_string(people) + "@example.com");
        settleSignIn(jobsBefore);
        const auto bea = signedInPerson();
        ASSERT_NE(bea, ann);

        const auto log = coreLog();
        for (auto at = log.begin() + static_cast<std::ptrdiff_t>(logBefore); at != log.end(); ++at)
            EXPECT_EQ(at->second.dump().find(annKey.keyID), std::string::npos) << at->second.dump();
        if (const auto& held = model->core->heldKey()) {
            EXPECT_NE((*held)["keyId"], annKey.keyID);
        }
        EXPECT_EQ(model->privateNotes.get(), State::unset) << "B is offered the set-up";
        auto keys = run(model->refreshPrivateNotes());
        ASSERT_TRUE(keys);
        EXPECT_EQ(keys->account(), bea);
        EXPECT_EQ(keys->kept(), std::nullopt);
        EXPECT_EQ(model->privateNotes.get(), State::unset);
        EXPECT_EQ(keptFor(ann), annKey) << "A's kept key is still A's";
        EXPECT_EQ(keptFor(bea), std::nullopt);
    }
}

}  // namespace
}  // namespace tavo_helper
