#include "AgentsFixture.h"

#include "tests/Support/LogCapture.h"

using namespace TestSupport;

namespace tavo_helper {
namespace {

using enum AgentScope;
using ZorurAza::AgentSecretStoreError;

TEST_F(AgentsFixture, ServesListsConnectsChangesAndRevokes) {
    makeService();
    // The service exists but nobody is signed in, so this refresh must end without a request.
    run(service->refresh());
    EXPECT_EQ(count("agents.list"), 0u) << "signed out: nothing asked";

    signIn();
    EXPECT_TRUE(service->serving.get());
    EXPECT_EQ(service->problem.get(), std::nullopt);
    const auto serve = coreRequests("agents.serve");
    // Stops the test unless there is exactly one, since serve[0] is read next.
    ASSERT_EQ(serve.size(), 1u);
    EXPECT_EQ(serve[0]["org"], run(model->organisationID()));
    EXPECT_EQ(serve[0]["legacyStore"], (folder / "Notes Helper" / "store.sqlite").string());
    EXPECT_EQ(count("agents.list"), 1u);
    EXPECT_TRUE(service->granted.get().empty());

    // A second serve while serving sends nothing.
    run(service->serve());
    EXPECT_EQ(count("agents.serve"), 1u);

    LogCapture log;
    // Standard error and the log are captured around the connect alone, the step that brings the
    // secret into this process; it may appear in neither.
    testing::internal::CaptureStderr();
    const auto secret = run(service->connect("work", {organize, read}, PrivateNotes::excluded));
    const auto errors = testing::internal::GetCapturedStderr();
    // The secret must not be empty: searching for empty text matches every line, so the checks
    // below would fail for the wrong reason.
    ASSERT_TRUE(secret && !secret->empty());
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find(*secret), std::string::npos) << line;
    EXPECT_EQ(errors.find(*secret), std::string::npos);
    const auto connect = coreRequests("agents.connect").at(0);
    EXPECT_EQ(connect["name"], "work");
    // Asked for as organize, read but sent as read, organize: the request follows the order of the
    // scopes, not of the caller.
    EXPECT_EQ(connect["scopes"], Json::array({"read", "organize"}));
    EXPECT_EQ(connect["privateNotes"], false);
    auto work = listed("work");
    ASSERT_TRUE(work) << "the refresh after the connect lists it";
    EXPECT_EQ(work->scopes, (std::vector<AgentScope>{read, organize}));
    EXPECT_FALSE(work->privateNotes);

    // The grant passed in is a copy from before the change. Its id is what counts, and the new
    // setting is read from a fresh listing.
    run(service->setPrivateNotes(*work, PrivateNotes::included));
    const auto change = coreRequests("agents.private").at(0);
    EXPECT_EQ(change["agent"], work->id);
    EXPECT_EQ(change["include"], true);
    ASSERT_TRUE(listed("work"));
    EXPECT_TRUE(listed("work")->privateNotes);

    run(service->revoke(*work));
    EXPECT_EQ(coreRequests("agents.revoke").at(0)["agent"], work->id);
    EXPECT_FALSE(listed("work"));
    EXPECT_EQ(service->problem.get(), std::nullopt);
}

TEST_F(AgentsFixture, StopClearsAtOnceThenTellsTheCore) {
    makeService();
    // Not serving: nothing to stop, nothing sent.
    service->stop();
    // Runs whatever the stop might have queued, so that a count of zero means nothing was sent and
    // not that it was still waiting.
    executor.runReady();
    EXPECT_EQ(count("agents.stop"), 0u);

    signIn();
    ASSERT_TRUE(run(service->connect("work", {read}, PrivateNotes::excluded)));
    // Puts the listed grant's id straight into the item. The next refresh finds it in both places
    // and publishes it as orvelGrantID.
    item->write("s", listed("work")->id);
    run(service->refresh());
    ASSERT_TRUE(service->orvelGrantID.get());
    service->problem.set("an earlier failure");

    // Nothing is run between this call and the checks below, so they see what the sign-out clears
    // by itself.
    model->signOut();
    // At once, before any task ran.
    EXPECT_FALSE(service->serving.get());
    EXPECT_TRUE(service->granted.get().empty());
    EXPECT_EQ(service->orvelGrantID.get(), std::nullopt);
    EXPECT_EQ(service->problem.get(), "an earlier failure") << "a stop leaves the problem line";
    // The request to the core is sent by a task, so the model's tasks must finish before it can be
    // counted.
    runUntil([&] { return model->runningTasks() == 0; });
    executor.runReady();
    EXPECT_EQ(count("agents.stop"), 1u);
    EXPECT_FALSE(model->core->heldAgents()) << "the core forgets the serve it would replay";

    // Signed out, a refresh changes nothing.
    run(service->refresh());
    EXPECT_TRUE(service->granted.get().empty());
}

TEST_F(AgentsFixture, TwoQuickServesSendOneServe) {
    makeService();
    signIn();
    service->stop();
    auto first = Platform::spawn(executor, service->serve());
    // Nothing is waited for between the two spawns, so the second finds the first still unfinished
    // and has to share its request.
    auto second = Platform::spawn(executor, service->serve());
    runUntil([&] { return first.isDone() && second.isDone(); });
    EXPECT_EQ(count("agents.serve"), 2u) << "one at sign-in, one now";
    EXPECT_TRUE(service->serving.get());
}

TEST_F(AgentsFixture, AStopWhileServingIsOnItsWayLeavesTheServiceStopped) {
    // The core holds back each answer to agents.serve, which leaves time for a stop between the
    // request and its answer.
    makeService({{"TAVO_CORE_DELAY", "agents.serve:300"}});
    signIn();
    service->stop();
    // Waits until the first stop has emptied heldAgents. Otherwise the wait for it to be filled,
    // below, would end at once on the value left from the sign-in.
    runUntil([&] { return !model->core->heldAgents().has_value(); });
    auto serving = Platform::spawn(executor, service->serve());
    runUntil([&] { return model->core->heldAgents().has_value(); });
    service->stop();  // the sign-out's stop, while the core is being asked
    runUntil([&] { return serving.isDone(); });
    // The core's answer arrives after the stop and must not switch serving back on.
    EXPECT_FALSE(service->serving.get());

    // The next sign-in serves again.
    run(service->serve());
    // The three are the sign-in's serve, the one the stop overtook, and this one.
    EXPECT_EQ(count("agents.serve"), 3u);
    EXPECT_TRUE(service->serving.get());
}

TEST_F(AgentsFixture, AServeAfterAStopServesRatherThanJoinTheOneTheStopOvertook) {
    makeService({{"TAVO_CORE_DELAY", "agents.serve:300"}});
    signIn();
    service->stop();
    runUntil([&] { return !model->core->heldAgents().has_value(); });
    // This serve is still waiting for its answer when the stop comes. Joining it would leave the
    // next person without a service, so the later call must send its own request.
    auto stale = Platform::spawn(executor, service->serve());
    runUntil([&] { return model->core->heldAgents().has_value(); });
    service->stop();        // a sign-out...
    run(service->serve());  // ...and the next sign-in, while the first serve is on its way
    EXPECT_TRUE(service->serving.get());
    EXPECT_EQ(count("agents.serve"), 3u);
    // The earlier stop must not wipe what the newer serve holds, or the core would have nothing to
    // replay.
    EXPECT_TRUE(model->core->heldAgents().has_value());
    // Lets the overtaken serve end last, to show that its end does not undo the newer one.
    runUntil([&] { return stale.isDone(); });
    EXPECT_TRUE(service->serving.get());
}

TEST_F(AgentsFixture, AListAskedForBeforeAStopIsDropped) {
    makeService({{"TAVO_CORE_DELAY", "agents.list:300"}});
    signIn();
    ASSERT_TRUE(run(service->connect("work", {read}, PrivateNotes::excluded)));
    // Request numbers go up by one, so two more than this means that the listing has been sent
    // while its answer is held back.
    const auto asked = model->core->lastRequestID();
    auto refreshing = Platform::spawn(executor, service->refresh());
    runUntil([&] { return model->core->lastRequestID() == asked + 2; });  // "session", then "agents.list"
    // The list on its way still names "work". It must be dropped on arrival, since it belongs to
    // the time before the stop.
    service->stop();                                                      // the sign-out's first step
    runUntil([&] { return refreshing.isDone(); });
    EXPECT_TRUE(service->granted.get().empty()) << "the last person's grants stay gone";
}

// A sign-out while the serve connects the core: the serve ends quietly, and
// its failure is not the problem line of the next person.
TEST_F(AgentsFixture, AServeEndedByASignOutLeavesNoProblemLine) {
    // The delay is on "session", the request a serve makes first, so the sign-out comes before
    // agents.serve is even sent.
    makeService({{"TAVO_CORE_DELAY", "session:1000"}});
    signIn();
    service->stop();
    runUntil([&] { return !model->core->heldAgents().has_value(); });
    const auto asked = model->core->lastRequestID();
    auto serving = Platform::spawn(executor, service->serve());
    // One request beyond the noted number is the "session" of this serve, now waiting for its
    // answer.
    runUntil([&] { return model->core->lastRequestID() == asked + 1; });  // its "session"
    model->signOut();
    runUntil([&] { return serving.isDone(); });
    EXPECT_EQ(service->problem.get(), std::nullopt);
    EXPECT_FALSE(service->serving.get());

    // A second person signs in on the same service and must find it serving, with no message left
    // from the first.
    signInByCode("ben@example.com");
    EXPECT_TRUE(service->serving.get());
    EXPECT_EQ(service->problem.get(), std::nullopt);
}

TEST_F(AgentsFixture, HandsAGrantToOrvelAndForgetsItWhenGone) {
    makeService();
    signIn();
    ASSERT_TRUE(run(service->connect("work", {read}, PrivateNotes::excluded)));

    // Connects under the name "orvel" and writes the secret with the grant's id to the item, so
    // the checks below compare the listing, the item and orvelGrantID.
    run(service->connectOrvel({read, search, write, organize}, PrivateNotes::excluded));
    EXPECT_EQ(service->problem.get(), std::nullopt);
    auto orvel = listed("orvel");
    ASSERT_TRUE(orvel);
    EXPECT_EQ(orvel->scopes, (std::vector<AgentScope>{read, search, write, organize}));
    EXPECT_EQ(item->memory.holder(), orvel->id);
    EXPECT_TRUE(item->memory.secret() && !item->memory.secret()->empty());
    EXPECT_EQ(service->orvelGrantID.get(), orvel->id);

    // Revoking another grant leaves the item alone.
    run(service->revoke(*listed("work")));
    EXPECT_EQ(service->problem.get(), std::nullopt);
    EXPECT_EQ(item->memory.holder(), orvel->id);

    run(service->revoke(*orvel));
    EXPECT_EQ(item->memory.holder(), std::nullopt);
    EXPECT_EQ(service->orvelGrantID.get(), std::nullopt);

    // An item whose grant the core no longer lists goes at the next refresh.
    item->write("old", "revoked-elsewhere");
    run(service->refresh());
    EXPECT_EQ(item->memory.holder(), std::nullopt);
    EXPECT_EQ(service->orvelGrantID.get(), std::nullopt);
}

TEST_F(AgentsFixture, OrvelWithoutTheSharedKeychain) {
    makeService();
    signIn();
    // The grant is issued before the item is written. When the write fails nobody holds the
    // secret, so the grant must be revoked again.
    item->memory.setFailWrites(AgentSecretStoreError::unavailable());
    run(service->connectOrvel({read}, PrivateNotes::included));
    EXPECT_EQ(service->problem.get(), LocalAgents::orvelUnavailable);
    EXPECT_EQ(count("agents.revoke"), 1u) << "the issued grant is taken back";
    EXPECT_FALSE(listed("orvel"));
    EXPECT_EQ(service->orvelGrantID.get(), std::nullopt);

    // Any other store failure gives the general message, while an unavailable store has one of its
    // own. The grant is taken back either way.
    item->memory.setFailWrites(AgentSecretStoreError::status(-25299));
    run(service->connectOrvel({read}, PrivateNotes::included));
    EXPECT_EQ(service->problem.get(), LocalAgents::orvelFallback);
    EXPECT_FALSE(listed("orvel"));
}

TEST_F(AgentsFixture, AFailedListingKeepsTheGrantOrvelHolds) {
    // Each entry reads operation, kind of failure, then the explanation, which is empty here.
    makeService({{"TAVO_CORE_FAIL", "agents.list:transient:"}});
    // Written before the sign-in, so that the first refresh already finds a holder to decide
    // about.
    item->write("secret", "held-by-orvel");
    signIn();  // serves, then the first refresh: its listing fails
    EXPECT_TRUE(service->serving.get());
    EXPECT_EQ(count("agents.list"), 1u);
    EXPECT_EQ(item->memory.holder(), "held-by-orvel") << "a list the core never gave deletes nothing";
    EXPECT_EQ(service->orvelGrantID.get(), std::nullopt) << "not listed, so not shown as held";
    EXPECT_EQ(service->problem.get(), std::nullopt) << "a failed refresh shows nothing";
}

TEST_F(AgentsFixture, FailuresReachTheProblemLine) {
    // The serve failure carries no explanation, so the service's fallback text is shown; the
    // connect failure brings its own, which is shown as it stands.
    makeService({{"TAVO_CORE_FAIL", "agents.serve:transient:,agents.connect:busy:the core is busy right now."}});
    signIn();
    EXPECT_FALSE(service->serving.get());
    EXPECT_EQ(service->problem.get(), LocalAgents::serveFallback);

    // A connect that fails returns no secret, so the caller has nothing to show or store.
    EXPECT_EQ(run(service->connect("work", {read}, PrivateNotes::excluded)), std::nullopt);
    EXPECT_EQ(service->problem.get(), "the core is busy right now.") << "the core's own explanation";

    // A grant the core does not know: neither change nor revoke goes through.
    const AgentGrant ghost{"no-such-grant", "ghost", {read}, std::nullopt, true};
    run(service->setPrivateNotes(ghost, PrivateNotes::excluded));
    // The message is built from the grant's name, not its id, and each action has its own wording.
    EXPECT_EQ(service->problem.get(), "ghost was not changed. try again.");
    run(service->revoke(ghost));
    EXPECT_EQ(service->problem.get(), "ghost was not revoked. try again.");
}

TEST_F(AgentsFixture, ARevokedGrantWhoseItemStays) {
    makeService();
    signIn();
    run(service->connectOrvel({read}, PrivateNotes::excluded));
    auto orvel = listed("orvel");
    ASSERT_TRUE(orvel);
    // Only the removal fails from here on. The core has already revoked the grant by then, so the
    // message must say both that it is gone and that its item stayed.
    item->failRemove = AgentSecretStoreError::status(-25244);
    testing::internal::CaptureStderr();
    run(service->revoke(*orvel));
    const auto errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(service->problem.get(), "orvel was revoked, but its keyring item was not removed. it opens nothing now.");
    EXPECT_NE(errors.find("agents: keychain item kept: "), std::string::npos) << errors;
    EXPECT_FALSE(listed("orvel"));

    // An unreachable keychain is nothing to forget.
    item->failRemove.reset();
    // The holder cannot be read now, so the service cannot tell whose grant the item keeps. It
    // treats that as nothing to remove and reports no problem.
    item->failHolder = AgentSecretStoreError::unavailable();
    run(service->connect("work", {read}, PrivateNotes::excluded));
    run(service->revoke(*listed("work")));
    // This also shows that the message from the earlier revoke does not outlast a later action
    // that succeeds.
    EXPECT_EQ(service->problem.get(), std::nullopt);
}

// The result follows the order read, search, write, organize whatever order the scopes were given
// in, and no scopes give an empty list.
TEST(ScopeList, InScopeOrderEachOnce) {
    EXPECT_EQ(scopeList({organize, read}), (std::vector<AgentScope>{read, organize}));
    EXPECT_EQ(scopeList({}), std::vector<AgentScope>{});
    EXPECT_EQ(scopeList({write, search, organize, read}), (std::vector<AgentScope>{read, search, write, organize}));
}

}  // namespace
}  // namespace tavo_helper
