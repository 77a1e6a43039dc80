/*
 * Exercises the ways in and out of an account: an emailed code, the Apple web sheet and the
 * hand-off from the main app. The model talks to a local test server, and its core writes down the
 * requests it gets, so a test can check both what the person sees and what was sent in which
 * order. Sign-in starts an update of its own, and tests that count requests or tasks wait for that
 * update to end first. The stored pause flag links the tests: it decides whether the model may
 * take the main app's offer by itself.
 */
#include "ModelFixture.h"

#include "ZorurAza/Session/AuthError.h"
#include "ZorurAza/Session/ProofKey.h"
#include "tests/Support/LogCapture.h"

using namespace TestSupport;

namespace tavo_helper {
namespace {

using SignIn = HelperModel::SignIn;

TEST_F(ModelFixture, SignsInByEmailedCodeAndUpdates) {
    makeModel(serverInfo());
    // A code sent with nobody to send it to changes nothing.
    run(model->verifyCode("000000"));
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());

    // Set by hand so that the successful sign-in below can be seen to clear it.
    defaults->set("signInPaused", true);
    // The spaces and the newline are trimmed before the address is used, so the state and the
    // server both hold the bare address.
    run(model->sendCode("  ana@example.com \n"));
    EXPECT_EQ(model->signIn.get(), SignIn::codeSent("ana@example.com"));
    EXPECT_TRUE(server().emailedCode("ana@example.com"));

    run(model->verifyCode("not-the-code"));
    EXPECT_EQ(model->problem.get(), "that code did not work. check it, or send a new one.");
    EXPECT_EQ(model->signIn.get(), SignIn::codeSent("ana@example.com")) << "a second try is possible";

    // The right code with a space before and a newline after, as a paste may bring, still signs
    // in, and success clears the earlier problem line.
    run(model->verifyCode(" " + *server().emailedCode("ana@example.com") + "\n"));
    EXPECT_EQ(model->signIn.get(), SignIn::signedIn("ana@example.com"));
    EXPECT_EQ(model->problem.get(), std::nullopt);
    EXPECT_EQ(defaults->boolean("signInPaused"), false);
    EXPECT_EQ(agents->served, 1);

    // The update that follows every sign-in ran to its end, then the jobs
    // setting (off here) was applied.
    runUntil([&] { return count("jobs") == 1; });
    // The whole list is compared, so a missing, repeated or reordered request fails the test. The
    // core has to be started before it can be given a session.
    const auto ops = coreOps();
    const std::vector<std::string> expected{"start", "session", "legacy.carry", "sync", "status", "jobs"};
    EXPECT_EQ(ops, expected);
    const auto start = coreRequests("start").at(0);
    EXPECT_EQ(start["dir"], (folder / "Notes Helper").string());
    // The core gets a device id of its own, made from the model's with a suffix.
    EXPECT_EQ(start["device"], model->deviceID() + "-core");
    const auto session = coreRequests("session").at(0);
    EXPECT_EQ(session["person"], model->session->tokens()->userID);
    // The test server's address ends in one character the core must not get, so the expected value
    // drops it.
    EXPECT_EQ(session["url"], server().baseURL().substr(0, server().baseURL().size() - 1));
    EXPECT_EQ(session["anonKey"], server().anonKey());
    EXPECT_FALSE(session.contains("app")) << "no main-app address";
    EXPECT_EQ(model->notesHere.get(), 0);
    EXPECT_TRUE(model->coreStarted && model->legacyCarried);
}

TEST_F(ModelFixture, ACodeThatCannotBeSentSaysSo) {
    makeModel(serverInfo());
    // The server answers the request for a code with 400. The state must stay signed out, or the
    // person would be asked for a code that was never sent.
    server().control("rules", {{"path", "auth/v1/otp"}, {"action", "refuse"}, {"status", 400}});
    run(model->sendCode("bo@example.com"));
    EXPECT_EQ(model->problem.get(), "the code could not be sent. check the email address, then try again.");
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
}

// Plays the Apple sheet with two endings: closed by the person, which returns false, or failed,
// which throws. The model must tell them apart, as closing the sheet is a choice and no problem to
// report.
struct ScriptedApple : AppleWebSignIn {
    Platform::Task<bool> run(std::shared_ptr<ZorurAza::Session>) override {
        // Counted before the throw, so a failed attempt counts too: one closed and one refused
        // give 2.
        ++runs;
        if (refuse) throw ZorurAza::AuthError::rejected("apple", 0, "the sign-in sheet could not open");
        co_return false;
    }
    bool refuse = false;
    int runs = 0;
};

TEST_F(ModelFixture, SignInWithAppleClosedShowsNothingAndAFailureSaysSo) {
    auto apple = std::make_shared<ScriptedApple>();
    auto made = surroundings(serverInfo());
    // The sheet is replaced before the model is made, since the surroundings are moved into it.
    made.appleWeb = apple;
    model = HelperModel::make(executor, std::move(made));
    run(model->signInWithApple());
    EXPECT_EQ(model->problem.get(), std::nullopt);
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
    apple->refuse = true;
    run(model->signInWithApple());
    EXPECT_EQ(model->problem.get(), "sign in with Apple did not finish. try again.");
    EXPECT_EQ(apple->runs, 2);
}

TEST_F(ModelFixture, SignOutDropsEverythingAtOnceThenTellsCoreAndServer) {
    makeModel(serverInfo());
    signInByCode("cy@example.com");
    // Lets the update that follows sign-in finish, so that no late request of its own changes the
    // count taken below.
    runUntil([&] { return count("jobs") == 1; });
    // Called for its effect: it makes the keys, so that finding them null after the sign-out
    // proves they were dropped. The next lines give other values something to lose in the same
    // way.
    model->personKeys();
    model->notesHere.set(4);
    model->keyHanded = true;
    // A problem line already on show is not the sign-out's to clear, so it must be the same
    // afterwards.
    const auto problemBefore = std::optional<std::string>("kept line");
    model->problem.set(problemBefore);
    const auto opsBefore = coreOps().size();

    model->signOut();
    // What takes effect before either queued task runs.
    EXPECT_EQ(agents->stopped, 1);
    EXPECT_EQ(mail->cleared, 1);
    EXPECT_EQ(model->notesHere.get(), std::nullopt);
    EXPECT_FALSE(model->keyHanded);
    EXPECT_EQ(model->keys, nullptr);
    EXPECT_EQ(model->privateNotes.get(), ZorurAza::PersonKeys::State::unset);
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
    EXPECT_EQ(model->problem.get(), problemBefore);
    // No request has reached the core yet; the visible state changes first and the core is told
    // from a queued task.
    EXPECT_EQ(coreOps().size(), opsBefore);

    runUntil([&] { return model->runningTasks() == 0; });
    EXPECT_EQ(coreOps().back(), "signOut");
    // The state read signed out straight after the call, while the session and the server are
    // checked here, once the tasks have ended.
    EXPECT_FALSE(model->session->isSignedIn());
    EXPECT_NE(server().log().find("auth/v1/logout"), std::string::npos) << server().log();
    EXPECT_FALSE(defaults->boolean("signInPaused").value_or(false)) << "only the menu pauses the hand-off";
}

TEST_F(ModelFixture, SigningOutByChoicePausesTheHandOffBeforeTheSignOut) {
    makeModel(serverInfo());
    signInByCode("dee@example.com");
    // What reacts to the sign-out at once must already find the hand-off paused.
    std::optional<bool> pausedAtSignOut;
    auto watch = model->signIn.subscribe([&](const SignIn& now) {
        // Still empty if the signed-out state is never announced, so the check below fails in that
        // case as well as when the pause comes too late.
        if (now == SignIn::signedOut()) pausedAtSignOut = defaults->boolean("signInPaused").value_or(false);
    });
    model->signOutByChoice();
    EXPECT_EQ(pausedAtSignOut, true);
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
    runUntil([&] { return model->runningTasks() == 0; });
    EXPECT_FALSE(model->session->isSignedIn());
}

// The main app's offer, made at the stand-in server that plays its service.
std::string offerFromMainApp(ModelFixture& test, standins::ServerProcess& server, ZorurAza::MemoryHandoffStore& offers,
                             const std::string& email) {
    // The same verifier goes to the server and into the stored offer, so the helper can later
    // prove that the offer it found is the one the server knows.
    const auto verifier = ZorurAza::ProofKey::newPair().verifier;
    Json body{{"email", email}, {"verifier", verifier}};
    std::string person = server.control("mac-offer", body)["person"];
    offers.write({person, email, verifier});
    (void)test;
    return person;
}

TEST_F(ModelFixture, FollowsTheMainAppEveryThreeSeconds) {
    TestSupport::LogCapture logged;
    makeModel(serverInfo(true));
    ASSERT_TRUE(model->handoff);
    defaults->set("signInPaused", true);
    offerFromMainApp(*this, server(), *offers, "di@example.com");

    model->startFollowing();
    model->startFollowing();  // once only
    // The loop has to reach its sleep first: advancing the clock before its timer exists would not
    // wake it.
    runUntil([&] { return executor.pendingTimers() > 0; });
    executor.advance(3s);
    // The condition is never true, so this runs for the full 200 ms and gives a wrongly taken
    // offer time to show.
    executor.runUntil([&] { return false; }, 200ms);
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut()) << "a paused hand-off takes no offer by itself";

    // The person asks for the main app: the next check takes the offer.
    model->signInWithTavo();
    EXPECT_TRUE(model->waitingForTavo.get());
    runUntil([&] { return model->signIn.get().state == SignIn::Case::signedIn; });
    EXPECT_EQ(model->signIn.get(), SignIn::signedIn("di@example.com"));
    runUntil([&] { return !model->waitingForTavo.get() && !model->syncing.get(); });
    EXPECT_TRUE(logged.contains("handoff: signed in from tavo"));
    EXPECT_EQ(defaults->boolean("signInPaused"), false);

    // The main app signs out: the next turn of the loop signs the helper out.
    runUntil([&] { return model->runningTasks() <= 1 && !model->syncing.get(); });
    offers->remove();
    executor.advance(3s);
    runUntil([&] { return model->signIn.get() == SignIn::signedOut(); });
    EXPECT_TRUE(logged.contains("handoff: tavo signed out, so tavo helper signs out"));
    // Following the main app out leaves the hand-off unpaused, unlike signing out by choice, so a
    // later offer can still be taken.
    EXPECT_FALSE(defaults->boolean("signInPaused").value_or(false));
}

TEST_F(ModelFixture, SigningInThroughAMissingMainAppWaitsQuietly) {
    makeModel(serverInfo(true));
    model->signInWithTavo();
    runUntil([&] { return model->runningTasks() == 0; });
    EXPECT_TRUE(model->waitingForTavo.get());
    EXPECT_EQ(model->problem.get(), std::nullopt);
    EXPECT_TRUE(workspace->openedSoFar().empty());

    // With the main app found, the same request now opens it; before, the model only waited.
    workspace->installedID = HelperModel::mainAppID;
    model->signInWithTavo();
    runUntil([&] { return model->runningTasks() == 0; });
    EXPECT_EQ(workspace->openedSoFar(), std::vector<std::string>{"/nonexistent/com.quillmere.notes.desktop"});
}

}  // namespace
}  // namespace tavo_helper

namespace tavo_helper {
namespace {

TEST_F(ModelFixture, RepeatingTasksDoNotKeepTheModelAlive) {
    // Turned on so that the jobs report has a waiting task too, one of the three the test needs.
    defaults->set("runsJobs", true);
    makeModel(serverInfo(true));
    // With the membership lookup answering 500, the update cannot finish and leaves a retry
    // behind.
    server().control("rules", {{"path", "rest/v1/member"}, {"action", "refuse"}, {"status", 500}});
    signInByCode("pia@example.com");  // its update fails and waits to retry
    ASSERT_TRUE(model->retryUpdate);
    model->startFollowing();
    // The retry, the follow loop's sleep and the jobs report's, once the
    // jobs switch gave up on the organisation.
    runUntil([&] { return executor.pendingTimers() == 3 && model->runningTasks() == 3; });

    std::weak_ptr<HelperModel> weak = model;
    model.reset();
    // A task holding a strong reference across its sleep would keep the model from expiring here.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(executor.pendingTimers(), 0u) << "their waits ended with the model";
    // Long enough to wake a retry, loop turn or report that had survived; none may be left to run
    // on a model that is gone.
    executor.advance(600s);
    EXPECT_EQ(executor.runReady(), 0u);
}

}  // namespace
}  // namespace tavo_helper
