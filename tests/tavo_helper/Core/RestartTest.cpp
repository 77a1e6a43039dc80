#include "CoreFixture.h"

#include <algorithm>
#include <functional>
#include <set>

using namespace tavo_helper;
using namespace TestSupport;
using Platform::spawn;

namespace {
Json op(const char* name) { return Json{{"op", name}}; }

Platform::Task<void> setUp(HelperCore& core, std::filesystem::path folder, Platform::Bytes key) {
    co_await core.start(folder, "mac-1234abcd-core");
    co_await core.session("person-1", "http://127.0.0.1:9/", "anon", "token-1", std::nullopt);
    co_await core.key("key-1", key);
    co_await core.jobsHold(std::nullopt);
    co_await core.setJobs(HelperCore::Jobs::on, "org-1");
    co_await core.agentsServe("org-1", "/tmp/store.sqlite");
}
}  // namespace

class RestartTest : public CoreFixture {
protected:
    // Ends the current process through a request that then fails.
    void endCore() {
        auto exit = spawn(executor, core->send(Json{{"op", "test.exit"}, {"status", 3}}));
        auto failure = failureOf(exit);
        EXPECT_EQ(failure.description(), "tavo-helper-core ended");
        EXPECT_EQ(failure.code(), "transient");
    }
    // The ops the process `pid` read, in order.
    std::vector<std::string> opsOf(int pid) const {
        std::vector<std::string> ops;
        for (auto& entry : log())
            if (entry.pid == pid && entry.message.contains("op")) ops.push_back(entry.message["op"]);
        return ops;
    }
    std::set<int> pids() const {
        std::set<int> all;
        for (auto& entry : log())
            all.insert(entry.pid);
        return all;
    }
};

TEST_F(RestartTest, ReplaysTheHeldRequestsInOrderOneSecondAfterTheEnd) {
    makeCore({{"TAVO_CORE_HANG", "status"}});
    run(setUp(*core, folder, Platform::Bytes(3, 7)));
    // Turning jobs off and stopping the assistants forget what they held.
    run(core->setJobs(HelperCore::Jobs::off, std::nullopt));
    run(core->agentsStop());
    EXPECT_FALSE(core->heldJobs());
    EXPECT_FALSE(core->heldAgents());
    const int firstPid = core->process()->pid();
    auto waiting = spawn(executor, core->send(op("status")));
    executor.runReady();
    endCore();
    auto failure = failureOf(waiting);
    EXPECT_EQ(failure.description(), "tavo-helper-core ended");
    EXPECT_EQ(failure.code(), "transient");

    executor.advance(999ms);
    EXPECT_EQ(core->process(), nullptr);
    executor.advance(1ms);
    ASSERT_TRUE(executor.runUntil([&] { return core->process() && opsOf(core->process()->pid()).size() == 4; }));
    const int secondPid = core->process()->pid();
    EXPECT_NE(secondPid, firstPid);
    EXPECT_EQ(opsOf(secondPid), (std::vector<std::string>{"start", "session", "key", "jobsHold"}));
    // Replayed as held, with new ids: the null reason stays null.
    auto entries = log();
    EXPECT_TRUE(entries.back().message["reason"].is_null());
    EXPECT_EQ(entries.back().message["id"], core->lastRequestID());
    EXPECT_EQ(entries[entries.size() - 3].message["person"], "person-1");
    EXPECT_EQ(entries[entries.size() - 3].message["url"], "http://127.0.0.1:9");
    run(core->send(op("ping")));  // the replay has ended once this is answered: nothing more came
    EXPECT_EQ(opsOf(secondPid), (std::vector<std::string>{"start", "session", "key", "jobsHold", "ping"}));
}

TEST_F(RestartTest, EveryHeldRequestIsReplayedAndNothingWithoutAStart) {
    makeCore();
    run(setUp(*core, folder, Platform::Bytes(3, 7)));
    endCore();
    executor.advance(1s);
    ASSERT_TRUE(executor.runUntil([&] { return core->process() && opsOf(core->process()->pid()).size() == 6; }));
    EXPECT_EQ(opsOf(core->process()->pid()),
              (std::vector<std::string>{"start", "session", "key", "jobsHold", "jobs", "agents.serve"}));

    // A bridge that never sent "start" replays nothing.
    std::filesystem::remove(folder / "log");
    makeCore();
    run(core->setJobs(HelperCore::Jobs::off, std::nullopt));
    run(core->signOut());
    endCore();
    executor.advance(5s);
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_EQ(loggedOps(), (std::vector<std::string>{"jobs", "signOut", "test.exit"}));
}

TEST_F(RestartTest, SignOutDuringTheReplaySecondKeepsTheSessionFromTheNewProcess) {
    makeCore();
    run(setUp(*core, folder, Platform::Bytes(3, 7)));
    endCore();
    executor.advance(500ms);
    run(core->signOut());  // launches a process of its own, set up with what is still held
    EXPECT_TRUE(core->heldStart());
    EXPECT_FALSE(core->heldSession() || core->heldKey() || core->heldJobs() || core->heldHold() || core->heldAgents());
    EXPECT_EQ(opsOf(core->process()->pid()), (std::vector<std::string>{"start", "signOut"}));
    executor.advance(500ms);
    run(core->send(op("ping")));  // the replay found the process set up and wrote nothing
    EXPECT_EQ(opsOf(core->process()->pid()), (std::vector<std::string>{"start", "signOut", "ping"}));
}

TEST_F(RestartTest, ARequestDuringTheReplaySecondReachesTheCoreAfterTheSession) {
    makeCore();
    run(setUp(*core, folder, Platform::Bytes(3, 7)));
    endCore();
    executor.advance(500ms);
    // The new process is asked nothing before it has been given the session;
    // the old one's store told it nothing.
    auto counts = run(core->status());
    EXPECT_EQ(counts, (HelperCore::StatusCounts{0, 0}));
    const int pid = core->process()->pid();
    EXPECT_EQ(opsOf(pid),
              (std::vector<std::string>{"start", "session", "key", "jobsHold", "jobs", "agents.serve", "status"}));
    // Several requests made at once all wait for the set-up, and keep their order.
    endCore();
    auto first = spawn(executor, core->send(op("ping")));
    auto second = spawn(executor, core->status());
    ASSERT_TRUE(executor.runUntil([&] { return first.isDone() && second.isDone(); }));
    EXPECT_NO_THROW(second.result());
    const auto ops = opsOf(core->process()->pid());
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"agents.serve", "ping", "status"}));
    executor.advance(1s);
    run(core->send(op("ping")));
    EXPECT_EQ(opsOf(core->process()->pid()).size(), 9u) << "the replay wrote to a process already set up";
}

TEST_F(RestartTest, SignedOutFromACoreNotGivenTheSessionIsTransient) {
    // The core refuses the session (its disk is full, say) and then answers
    // that nobody is signed in.
    struct Case {
        const char* name;
        const char* fail;
        bool signedOutFirst;  // the person signed out of the helper before
        std::optional<std::string> code;
    };
    for (const Case& c : {Case{"session refused", "session:full,status:signedOut:sign in again.", false, "transient"},
                          Case{"session taken", "status:signedOut:sign in again.", false, "signedOut"},
                          Case{"nobody signed in", "status:signedOut:sign in again.", true, "signedOut"}}) {
        SCOPED_TRACE(c.name);
        makeCore({{"TAVO_CORE_FAIL", c.fail}});
        run(core->start(folder, "mac-1234abcd-core"));
        if (c.signedOutFirst) {
            run(core->signOut());
        } else {
            auto given = spawn(executor, core->session("person-1", "http://127.0.0.1:9/", "anon", "token-1", {}));
            ASSERT_TRUE(executor.runUntil([&] { return given.isDone(); }));
        }
        auto status = spawn(executor, core->status());
        auto failure = failureOf(status);
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.explanation().has_value(), c.code == "signedOut");
        // The same after a restart, where the set-up hands the session.
        endCore();
        auto again = spawn(executor, core->status());
        EXPECT_EQ(failureOf(again).code(), c.code);
    }
}

TEST_F(RestartTest, ARequestMadeBeforeTheEndIsHandledKeepsItsProcess) {
    makeCore();
    run(setUp(*core, folder, Platform::Bytes(3, 7)));
    const int firstPid = core->process()->pid();
    // The core dies; its end is posted but not handled yet.
    auto exit = spawn(executor, core->send(Json{{"op", "test.exit"}, {"status", 3}}));
    executor.runReady();
    ASSERT_TRUE(core->process()->waitForEnd(10s));
    // This request launches a second process before the end is handled.
    auto ping = spawn(executor, core->send(op("ping")));
    executor.runReady();
    ASSERT_NE(core->process()->pid(), firstPid);
    const int secondPid = core->process()->pid();
    ASSERT_TRUE(executor.runUntil([&] { return ping.isDone() && exit.isDone(); }));
    EXPECT_EQ(ping.result()["pong"], true);  // not torn down by the old end
    EXPECT_EQ(failureOf(exit).description(), "tavo-helper-core ended");
    EXPECT_EQ(core->process()->pid(), secondPid);
    // The process was set up when the ping launched it; the replay starts no third.
    EXPECT_EQ(opsOf(secondPid),
              (std::vector<std::string>{"start", "session", "key", "jobsHold", "jobs", "agents.serve", "ping"}));
    executor.advance(1s);
    run(core->send(op("ping")));
    EXPECT_EQ(opsOf(secondPid).size(), 8u);
    EXPECT_EQ(pids().size(), 2u);
    EXPECT_EQ(core->process()->pid(), secondPid);
}

TEST_F(RestartTest, EveryNewProcessIsSetUpBeforeAnythingElseWhoeverLaunchesIt) {
    const std::vector<std::string> setUpOps{"start", "session", "key", "jobsHold", "jobs", "agents.serve"};
    struct Case {
        const char* name;
        std::function<void()> launch;
        std::vector<std::string> launchedWith;  // what the launcher itself wrote after the set-up
    };
    const std::vector<Case> cases{
        {"start within the second",
         [&] {
             executor.advance(500ms);
             run(core->start(folder, "mac-2-core"));
         },
         {}},
        {"a request within the second",
         [&] {
             executor.advance(500ms);
             run(core->send(op("ping")));
         },
         {"ping"}},
        {"the replay",
         [&] {
             executor.advance(1s);
             ASSERT_TRUE(executor.runUntil(
                 [&] { return core->process() && opsOf(core->process()->pid()).size() == setUpOps.size(); }));
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeCore();
        run(setUp(*core, folder, Platform::Bytes(3, 7)));
        endCore();
        c.launch();
        ASSERT_TRUE(core->process());
        const int pid = core->process()->pid();
        executor.advance(1s);  // a replay still due finds the process set up and writes nothing
        run(core->send(op("ping")));
        ASSERT_EQ(core->process()->pid(), pid);
        auto expected = setUpOps;
        expected.insert(expected.end(), c.launchedWith.begin(), c.launchedWith.end());
        expected.push_back("ping");
        EXPECT_EQ(opsOf(pid), expected);
    }
    // The process that start() launched was given the "start" it holds now.
    const auto entries = log();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const Logged& entry) {
        return entry.message["op"] == "start" && entry.message["device"] == "mac-2-core";
    }));
}

TEST_F(RestartTest, AStartThatLaunchesTheCoreGivesTheAnswerOfTheSetUpsStart) {
    makeCore({{"TAVO_CORE_FAIL", "start:full:the disk is full."}});
    auto start = spawn(executor, core->start(folder, "mac-1-core"));
    auto failure = failureOf(start);
    EXPECT_EQ(failure.code(), "full");
    EXPECT_EQ(failure.explanation(), "the disk is full.");
    EXPECT_EQ(loggedOps(), (std::vector<std::string>{"start"}));
}
