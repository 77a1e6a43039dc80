#include "ModelFixture.h"

#include "ZorurAza/Storage/Database.h"
#include "tavo_helper/Model/HandedCapture.h"
#include "tests/Support/Model/HeldTransport.h"

#include <fstream>
#include <set>

using namespace TestSupport;

namespace tavo_helper {
namespace {

using Press = HelperModel::Press;

// Advances virtual time by `delay` and lets what that started run to its end.
void advanceAndSettle(ModelFixture& test, Platform::ManualExecutor& executor, HelperModel& model,
                      std::chrono::seconds delay) {
    executor.advance(delay);
    EXPECT_TRUE(executor.runUntil([&] { return !model.syncing.get(); }));
    (void)test;
}

TEST_F(ModelFixture, FailedUpdatesRetryOnTheSchedule) {
    makeModel(serverInfo());
    server().control("rules", {{"path", "rest/v1/member"}, {"action", "refuse"}, {"status", 500}});
    signInByCode("ed@example.com");  // its update fails: no organisation
    ASSERT_EQ(model->updateTries, 1);
    ASSERT_TRUE(model->retryUpdate);

    auto sessions = [&] { return count("session"); };
    for (std::int64_t delay : {30, 60, 120, 300, 600, 600, 600}) {
        const auto before = sessions();
        const auto tries = model->updateTries;
        executor.advance(std::chrono::seconds(delay - 1));
        executor.runReady();
        EXPECT_EQ(sessions(), before) << "no retry before " << delay << " s";
        advanceAndSettle(*this, executor, *model, 1s);
        runUntil([&] { return model->updateTries == tries + 1; });
        EXPECT_EQ(sessions(), before + 1) << "one retry after " << delay << " s";
    }

    // A success resets the schedule.
    server().clearRules();
    advanceAndSettle(*this, executor, *model, 600s);
    runUntil([&] { return model->updateTries == 0; });
    EXPECT_FALSE(model->retryUpdate);
    server().control("rules", {{"path", "rest/v1/member"}, {"action", "refuse"}, {"status", 500}});
    defaults->remove("org" + model->session->tokens()->userID);
    run(model->updateNotes(Press::pressed));
    const auto before = sessions();
    executor.advance(29s);
    executor.runReady();
    EXPECT_EQ(sessions(), before);
    advanceAndSettle(*this, executor, *model, 1s);
    runUntil([&] { return sessions() == before + 1; });
}

TEST_F(ModelFixture, AnUpdateThatStartsCancelsThePendingRetry) {
    makeModel(serverInfo());
    server().control("rules", {{"path", "rest/v1/member"}, {"action", "refuse"}, {"status", 500}});
    signInByCode("eli@example.com");  // its update fails: a retry waits 30 s
    ASSERT_TRUE(model->retryUpdate);
    server().clearRules();
    run(model->updateNotes(Press::pressed));
    EXPECT_FALSE(model->retryUpdate);
    const auto sessions = count("session");
    executor.advance(600s);
    executor.runReady();
    EXPECT_FALSE(model->syncing.get());
    EXPECT_EQ(count("session"), sessions) << "the retry of the failed update never runs";
}

TEST_F(ModelFixture, TheCoresExplanationsAndTheirRetries) {
    struct Case {
        std::string fail;
        std::optional<std::string> shown;
        bool retried;
    } cases[] = {
        {"sync:signedOut:sign in to tavo again.", "sign in to tavo again.", false},
        {"sync:tooLarge:this note is too large.", "this note is too large.", true},
        {"sync:refused:not shown", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        makeModel(serverInfo(), {{"TAVO_CORE_FAIL", c.fail}});
        signInByCode("fay@example.com");
        EXPECT_EQ(model->problem.get(), c.shown);
        EXPECT_EQ(bool(model->retryUpdate), c.retried);
        EXPECT_EQ(model->updateTries, c.retried ? 1 : 0);
        if (!c.retried) {
            // "signedOut" neither counts nor resets.
            model->updateTries = 3;
            run(model->updateNotes(Press::pressed));
            EXPECT_EQ(model->updateTries, 3);
            EXPECT_FALSE(model->retryUpdate);
        }
        endModel();
    }
}

TEST_F(ModelFixture, APressedUpdateJoinsTheRunningOne) {
    makeModel(serverInfo());
    signInByCode("gus@example.com");
    const auto syncs = count("sync");
    EXPECT_EQ(model->lastUpdate.get(), std::nullopt) << "nobody asked for the sign-in's update";

    auto first = Platform::spawn(executor, model->updateNotes(Press::unpressed));
    executor.runReady();
    ASSERT_TRUE(model->drawing.running);
    EXPECT_FALSE(model->pressedSync.get());
    run(model->updateNotes(Press::pressed));  // returns at once
    EXPECT_TRUE(model->pressedSync.get());
    EXPECT_TRUE(model->syncing.get());
    runUntil([&] { return first.isDone(); });
    EXPECT_EQ(count("sync"), syncs + 1);
    ASSERT_TRUE(model->lastUpdate.get());
    EXPECT_EQ(model->lastUpdate.get()->sent, 0);
    EXPECT_FALSE(model->syncing.get() || model->pressedSync.get() || model->drawing.running);
}

TEST_F(ModelFixture, ACarryTheCoreRefusesLeavesTheUpdateGoing) {
    struct Case {
        std::string fail;
        std::optional<std::string> shown;
    } cases[] = {
        {"legacy.carry:refused:", std::nullopt},
        {"legacy.carry:tooLarge:the old store is too large to carry.", "the old store is too large to carry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        makeModel(serverInfo(), {{"TAVO_CORE_FAIL", c.fail}});
        signInByCode("flo@example.com");
        EXPECT_EQ(count("sync"), 1u) << "the update went on past the carry";
        EXPECT_EQ(model->problem.get(), c.shown);
        EXPECT_EQ(model->updateTries, 0);
        EXPECT_FALSE(model->retryUpdate);
        EXPECT_FALSE(model->legacyCarried);
        run(model->updateNotes(Press::pressed));
        EXPECT_EQ(count("legacy.carry"), 2u) << "tried again at the next update";
        EXPECT_TRUE(model->lastUpdate.get());
        endModel();
        std::filesystem::remove(folder / "core.log");
    }
}

class CaptureHandOver : public ModelFixture {
protected:
    void insert(const std::string& id, const std::string& state, double startedAt, bool withFile,
                const std::string& extraSet = "") {
        model->captures->db()->run("insert into capture (id, state, audio_file, started_at) values (?, ?, ?, ?)",
                                   {id, state, id + ".wav", startedAt});
        if (!extraSet.empty()) model->captures->db()->run("update capture set " + extraSet + " where id = ?", {id});
        if (withFile) std::ofstream(model->captures->audioDir() / (id + ".wav")) << "RIFF";
    }
    void insertRows() {
        insert("rec", "recording", 4, true);
        insert("done", "transcribed", 3, true, "note_filled = 1, audio_uploaded = 1, server_written = 1");
        insert("fresh", "recorded", 2, true);
        insert("noted", "transcribed", 1, false,
               "note_id = 'mine', raw_transcript = 'hello', transcribed_by = 'speech'");
    }
    std::vector<std::string> handedIDs() {
        std::vector<std::string> ids;
        for (auto& request : coreRequests("capture"))
            ids.push_back(request["capture"]);
        return ids;
    }
};

TEST_F(CaptureHandOver, HandsOverWhatIsNotFinishedAndKeepsTheAnswer) {
    makeModel(serverInfo());
    signInByCode("hal@example.com");
    insertRows();
    run(model->updateNotes(Press::pressed));
    const std::vector<std::string> expected{"fresh", "noted", "fresh", "noted"};
    EXPECT_EQ(handedIDs(), expected) << "newest first, twice: before and after the sync";
    const auto org = *defaults->string("org" + model->session->tokens()->userID);
    EXPECT_EQ(coreRequests("capture").at(0)["org"], org);
    EXPECT_EQ(coreRequests("capture").at(0)["audio"], (model->captures->audioDir() / "fresh.wav").string());

    auto fresh = *model->captures->capture("fresh");
    EXPECT_EQ(fresh.noteID, "fresh");
    EXPECT_EQ(fresh.orgID, org);
    EXPECT_TRUE(fresh.audioUploaded && fresh.serverWritten);
    EXPECT_FALSE(fresh.noteFilled);
    auto noted = *model->captures->capture("noted");
    EXPECT_EQ(noted.noteID, "mine");
    EXPECT_EQ(noted.rawTranscript, "hello");
    EXPECT_TRUE(noted.noteFilled && noted.serverWritten);
    EXPECT_FALSE(noted.audioUploaded);
    EXPECT_EQ(model->captures->capture("rec")->state, ZorurAza::CaptureState::recording);
}

TEST_F(CaptureHandOver, ACaptureTheCoreRefusesIsSkippedButAPassingFailureEndsThePass) {
    struct Case {
        const char* fail;
        bool updated;
        std::optional<std::string> shown;
    } cases[] = {
        {"capture:refused:", true, std::nullopt},
        // Too large: skipped so the rest still goes, and the person is told why.
        {"capture:tooLarge:this voice note is too large for tavo.", true, "this voice note is too large for tavo."},
        {"capture:transient:", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        makeModel(serverInfo(), {{"TAVO_CORE_FAIL", c.fail}});
        signInByCode("ida@example.com");
        insertRows();
        const auto syncs = count("sync");
        run(model->updateNotes(Press::pressed));
        EXPECT_EQ(count("sync"), syncs + (c.updated ? 1 : 0));
        EXPECT_EQ(model->updateTries, c.updated ? 0 : 1);
        EXPECT_EQ(model->problem.get(), c.shown);
        EXPECT_EQ(handedIDs().size(), c.updated ? 4u : 1u) << "a refused capture does not hold back the next";
        EXPECT_EQ(model->captures->capture("fresh")->noteID, std::nullopt) << "the row is left as it was";
        EXPECT_FALSE(model->captures->capture("fresh")->serverWritten);
        endModel();
        std::filesystem::remove_all(folder / "Notes Helper");
        std::filesystem::remove(folder / "core.log");
    }
}

// The answers are committed a batch at a time; whatever ends the pass, the
// answers already in hand are kept, and only they.
TEST_F(CaptureHandOver, AnEndedPassStillKeepsTheAnswersInHand) {
    struct Case {
        const char* name;
        int rows;
        std::vector<std::pair<std::string, std::string>> core;
        // Signs out once this many capture requests are logged, or never.
        std::size_t signOutAt;
    } cases[] = {
        // More than a batch answered, then the core is gone: a passing failure.
        {"the core ends", static_cast<int>(handedBatchSize) + 40, {{"TAVO_CORE_CRASH_AFTER", "80"}}, 0},
        // Signed out while a capture (the third or a later one) is with the
        // core: its answer comes to a stale pass, those before it are that
        // person's notes.
        {"a sign-out", 5, {{"TAVO_CORE_DELAY", "capture:300"}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeModel(serverInfo());
        signInByCode("max@example.com");
        endModel();
        auto environment = c.core;
        environment.emplace_back("TAVO_CORE_CRASH_ONCE", (folder / "crashed").string());
        makeModel(serverInfo(), environment);
        for (int i = 0; i < c.rows; ++i)
            insert("row" + std::to_string(i), "recorded", i, true);
        auto update = Platform::spawn(executor, model->updateNotes(Press::unpressed));
        int pid = 0;
        auto handed = [&] {
            std::vector<std::string> ids;
            for (auto& message : coreRequestsOf(pid))
                if (message["op"] == "capture") ids.push_back(message["capture"]);
            return ids;
        };
        runUntil([&] { return model->core->process() != nullptr; });
        pid = model->core->process()->pid();
        if (c.signOutAt) {
            runUntil([&] { return handed().size() >= c.signOutAt; });
            model->signOut();
        }
        runUntil([&] { return update.isDone(); });  // a failed one leaves its retry waiting
        auto answered = handed();
        ASSERT_FALSE(answered.empty());
        answered.pop_back();  // the core ended, or the pass went stale, at the last one
        if (!c.signOutAt) {
            ASSERT_GT(answered.size(), handedBatchSize) << "part of a second batch was in hand";
        }
        std::set<std::string> kept;
        for (const auto& row : model->captures->all())
            if (row.noteID) kept.insert(row.id);
        EXPECT_EQ(kept, std::set<std::string>(answered.begin(), answered.end()));
        endModel();
        std::filesystem::remove_all(folder / "Notes Helper");
        std::filesystem::remove(folder / "core.log");
        std::filesystem::remove(folder / "crashed");
    }
}

TEST_F(CaptureHandOver, ATranscriptTheCoreNamesNoWriterForCameFromTheCloud) {
    makeModel(Json::object());
    struct Case {
        std::string id;
        std::optional<std::string> by;
        std::string kept;
    } cases[] = {{"unnamed", std::nullopt, "cloud"}, {"named", "speech", "speech"}};
    for (const auto& c : cases) {
        insert(c.id, "recorded", 1, false);
        const auto row = *model->captures->capture(c.id);
        keepHanded(*model->captures, row, HelperCore::Handed{c.id, "hello", c.by, true, false, false}, "org");
        const auto kept = *model->captures->capture(c.id);
        EXPECT_EQ(kept.rawTranscript, "hello");
        EXPECT_EQ(kept.transcribedBy, c.kept) << c.id;
        EXPECT_EQ(kept.noteID, c.id);
        EXPECT_TRUE(kept.noteFilled);
    }
}

TEST_F(ModelFixture, WaitingForAiPermissionOpensTheMainAppOncePerRise) {
    makeModel(Json::object());
    using AiWait = HelperCore::AiWait;
    struct Step {
        std::int64_t waiting;
        std::optional<AiWait> why;
        std::size_t opened;
    } steps[] = {{3, AiWait::unasked, 1}, {3, AiWait::unasked, 1},  {0, std::nullopt, 1},
                 {3, AiWait::unasked, 2}, {5, AiWait::declined, 2}, {2, AiWait::unasked, 2}};
    for (const auto& step : steps) {
        model->noteAiWait(step.waiting, step.why);
        runUntil([&] { return model->runningTasks() == 0; });
        EXPECT_EQ(workspace->openedSoFar().size(), step.opened) << step.waiting;
        if (step.waiting > 0)
            EXPECT_EQ(model->aiWait.get(), (HelperModel::AiWaitState{step.waiting, step.why}));
        else
            EXPECT_EQ(model->aiWait.get(), std::nullopt);
    }
    EXPECT_EQ(workspace->openedSoFar().at(0), "tavo://ai-services");
}

TEST_F(ModelFixture, ASignOutDuringAConnectSendsNoSessionAfterIt) {
    makeModel(serverInfo());
    signInByCode("jo@example.com");
    // A new run over the kept tokens, whose core answers "start" slowly: late
    // enough that the sign-out below comes first even on a loaded machine.
    endModel();
    makeModel(serverInfo(), {{"TAVO_CORE_DELAY", "start:2000"}});
    ASSERT_EQ(model->signIn.get().state, HelperModel::SignIn::Case::signedIn);
    auto connect = Platform::spawn(executor, model->connectCore());
    // Only this model's core counts: a core of the earlier run may still be
    // writing to the shared log.
    int pid = 0;
    auto opsOfThisCore = [&] { return coreOps(pid); };
    // The executor runs its work as it comes, and a line in the log posts
    // none: wait instead for the process the connect launches, then let the
    // turn end so its "start" is written. The answer comes 2 s later.
    runUntil([&] { return model->core->process() != nullptr; });
    executor.runReady();
    pid = model->core->process()->pid();
    model->signOut();
    runUntil([&] { return connect.isDone() && model->runningTasks() == 0; });
    EXPECT_THROW(connect.result(), HelperCore::Failure);

    auto ops = opsOfThisCore();
    auto lastStart = std::find(ops.rbegin(), ops.rend(), "start").base();
    const std::vector<std::string> after(lastStart, ops.end());
    EXPECT_EQ(after, std::vector<std::string>{"signOut"});
    EXPECT_FALSE(model->session->isSignedIn());
}

TEST_F(ModelFixture, ASignOutAndSignInDuringAnUpdateServeTheNewPerson) {
    makeModel(serverInfo());
    signInByCode("amy@example.com");
    // A new run over the kept tokens, whose core answers "sync" slowly: its
    // first update is still running when the person signs out and another
    // signs in.
    endModel();
    makeModel(serverInfo(), {{"TAVO_CORE_DELAY", "sync:1500"}});
    auto stale = Platform::spawn(executor, model->updateNotes(Press::unpressed));
    runUntil([&] { return model->legacyCarried; });
    const int pid = model->core->process()->pid();
    model->signOut();
    signInByCode("bob@example.com");  // its update waits for the stale one, then runs
    runUntil([&] { return stale.isDone() && model->runningTasks() == 0; });

    std::vector<Json> after;
    bool signedOut = false;
    for (auto& message : coreRequestsOf(pid)) {
        if (signedOut) after.push_back(message);
        if (message["op"] == "signOut") signedOut = true;
    }
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front()["op"], "session") << "nothing of the stale update follows the sign-out";
    EXPECT_EQ(after.front()["person"], model->session->tokens()->userID);
    std::vector<std::string> ops;
    for (const auto& message : after)
        ops.push_back(message["op"]);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "sync"), 1) << "the new person's own update ran";
    EXPECT_EQ(model->problem.get(), std::nullopt);
    EXPECT_FALSE(model->retryUpdate);
    EXPECT_EQ(model->updateTries, 0);
    EXPECT_TRUE(model->notesHere.get());
}

TEST_F(ModelFixture, AfterTheCoreEndsTheNextConnectStartsItFirst) {
    makeModel(serverInfo(), {{"TAVO_CORE_CRASH_AFTER", "6"}, {"TAVO_CORE_CRASH_ONCE", (folder / "crashed").string()}});
    signInByCode("kim@example.com");  // start, session, legacy.carry, sync, status, then jobs (off)
    runUntil([&] { return count("jobs") == 1; });
    ASSERT_EQ(coreOps().size(), 6u);
    ASSERT_TRUE(model->coreStarted);
    run(model->updateNotes(Press::unpressed));  // its "session" ends that core
    ASSERT_TRUE(std::filesystem::exists(folder / "crashed"));

    // Before the bridge's own replay, a connect reaches a new core.
    run(model->connectCore());
    const auto log = coreLog();
    const int lastPid = log.back().first;
    auto first = std::find_if(log.begin(), log.end(), [&](const auto& entry) { return entry.first == lastPid; });
    EXPECT_EQ(first->second["op"], "start");
    EXPECT_TRUE(model->coreStarted);
}

}  // namespace
}  // namespace tavo_helper

namespace tavo_helper {
namespace {

using AiWait = HelperCore::AiWait;

// What the model shows of the person signed in, written while an update of
// the person who signed out still runs: each such write is theirs.
class DepartedWrites {
public:
    explicit DepartedWrites(HelperModel& model)
        : aiWait_(model.aiWait.subscribe([this](const auto&) { note("aiWait"); })),
          notesHere_(model.notesHere.subscribe([this](const auto&) { note("notesHere"); })),
          problem_(model.problem.subscribe([this](const auto&) { note("problem"); })),
          // The stale update's end: what follows is the next person's.
          ended_(model.syncing.subscribe([this](bool on) {
              if (!on) watching_ = false;
          })) {}
    void watch() { watching_ = true; }
    const std::vector<std::string>& writes() const { return writes_; }

private:
    void note(const std::string& what) {
        if (watching_) writes_.push_back(what);
    }
    bool watching_ = false;
    std::vector<std::string> writes_;
    Platform::Subscription aiWait_, notesHere_, problem_, ended_;
};

// Each awaited step of an update held open while its person signs out and
// another signs in: the update ends quietly, writing nothing of the person
// who left (their waiting voice notes, note count, problem line, cached
// organisation or capture language), and the newcomer's own update runs.
TEST_F(ModelFixture, AnUpdateHeldAtAnyStepAcrossAChangeOfPersonWritesNothingOfTheOneWhoLeft) {
    enum class Hold {
        server,     // the server's answer waits in the transport
        late,       // the core answers late (and answers as asked: the sign-out reaches it afterwards)
        tokenCall,  // the sign-out comes while the core asks the helper for a fresh token
        answered,   // the core's answer waits in the executor, which the test runs only after the sign-out
    };
    struct Case {
        const char* step;
        Hold hold;
        std::string what;  // the server address held, or the core's op
        CoreEnvironment core = {};
        // What the held answer would keep under the name of the person who left.
        std::optional<std::string> kept = std::nullopt;
    } cases[] = {
        {"the capture language", Hold::server, "auth/v1/user", {}, "capture_language"},
        {"the organisation", Hold::server, "rest/v1/member", {}, "org"},
        {"the key's state", Hold::server, "rest/v1/rpc/get_person_key_state"},
        {"the session", Hold::late, "session", {{"TAVO_CORE_DELAY", "session:1000"}}},
        {"the carry",
         Hold::late,
         "legacy.carry",
         {{"TAVO_CORE_DELAY", "legacy.carry:1000"},
          {"TAVO_CORE_FAIL", "legacy.carry:tooLarge:the old store is too large to carry."}}},
        {"the sync", Hold::tokenCall, "sync"},
        {"the status", Hold::answered, "status"},
    };
    // A new run over kept tokens asks the core these, in this order.
    const std::vector<std::string> updateOps{"start", "session", "legacy.carry", "sync", "status"};
    auto held = std::make_shared<HeldTransport>(executor);
    transport = held;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        std::optional<Platform::JoinHandle<void>> stale;
        std::unique_ptr<DepartedWrites> departed;
        int pid = 0;
        std::string ann;
        // Ann's update, held at the step; false when the core's answer came
        // before the test could sign out (a loaded machine), to try again.
        auto holdAndSignOut = [&]() -> bool {
            makeModel(serverInfo());
            signInByCode("ann@example.com");
            ann = model->session->tokens()->userID;
            endModel();
            makeModel(serverInfo(), c.core);  // a new run over Ann's kept tokens
            defaults->remove("org" + ann);
            defaults->remove("capture_language" + ann);
            model->aiWait.set(HelperModel::AiWaitState{2, AiWait::declined});
            departed = std::make_unique<DepartedWrites>(*model);
            if (c.hold == Hold::server) held->holdNext(c.what);
            stale = Platform::spawn(executor, model->updateNotes(HelperModel::Press::unpressed));
            if (c.hold == Hold::server) {
                EXPECT_TRUE(runUntil([&] { return held->holding(); }));
            } else {
                // The request is written; nothing of the answer is seen until
                // the test runs the executor again.
                const std::int64_t sent = std::find(updateOps.begin(), updateOps.end(), c.what) - updateOps.begin() + 1;
                EXPECT_TRUE(runUntil([&] { return model->core->lastRequestID() >= sent; }));
                EXPECT_EQ(model->core->lastRequestID(), sent);
            }
            if (model->core->process()) pid = model->core->process()->pid();
            if (!model->syncing.get()) return false;
            if (c.hold == Hold::tokenCall) {
                // The core asks for a token before it syncs: it gets Ann's,
                // then she signs out, and its answer comes after.
                auto fresh = model->core->freshAccessToken;
                model->core->freshAccessToken = [fresh, this, &departed]() -> Platform::Task<std::string> {
                    auto token = co_await fresh();
                    model->signOut();
                    departed->watch();
                    co_return token;
                };
                return runUntil([&] { return model->signIn.get() == HelperModel::SignIn::signedOut(); });
            }
            model->signOut();
            departed->watch();
            return true;
        };
        bool heldOpen = false;
        for (int attempt = 0; attempt < 3 && !heldOpen; ++attempt) {
            heldOpen = holdAndSignOut();
            if (!heldOpen) endModel();
        }
        ASSERT_TRUE(heldOpen);
        auto ben =
            Platform::spawn(executor, [](HelperModel& model, standins::ServerProcess& server) -> Platform::Task<void> {
                co_await model.sendCode("ben@example.com");
                co_await model.verifyCode(*server.emailedCode("ben@example.com"));
            }(*model, server()));
        ASSERT_TRUE(runUntil([&] { return model->signIn.get() == HelperModel::SignIn::signedIn("ben@example.com"); }));
        held->release();
        ASSERT_TRUE(runUntil([&] { return stale->isDone() && ben.isDone() && model->runningTasks() == 0; }));

        EXPECT_EQ(departed->writes(), std::vector<std::string>{});
        if (c.kept) {
            EXPECT_EQ(defaults->string(*c.kept + ann), std::nullopt);
        }
        if (pid) {
            const auto ops = coreOps(pid);
            const auto signedOut = std::find(ops.begin(), ops.end(), "signOut");
            ASSERT_NE(signedOut, ops.end());
            EXPECT_TRUE(std::equal(ops.begin(), signedOut, updateOps.begin())) << "the run's requests as counted";
            EXPECT_EQ(signedOut + 1 == ops.end() ? "" : signedOut[1], "session") << "nothing stale after it";
        }
        // Ben's own update ran to its end.
        EXPECT_TRUE(defaults->string("org" + model->session->tokens()->userID));
        EXPECT_TRUE(model->notesHere.get());
        departed.reset();
        endModel();
        std::filesystem::remove(folder / "core.log");
    }
}

// The line an earlier update left stays as it was when the person signs out
// while the next update runs: the sign-out leaves it, and the update that
// ended by it is nobody's to explain.
TEST_F(ModelFixture, AnUpdateEndedByASignOutLeavesTheLineAsItWas) {
    auto held = std::make_shared<HeldTransport>(executor);
    transport = held;
    makeModel(serverInfo(), {{"TAVO_CORE_FAIL", "sync:tooLarge:this note is too large."}});
    signInByCode("cal@example.com");
    ASSERT_EQ(model->problem.get(), "this note is too large.");
    ASSERT_TRUE(model->retryUpdate);

    model->keyHanded = false;  // so the update asks the server for the key's state
    held->holdNext("rest/v1/rpc/get_person_key_state");
    auto stale = Platform::spawn(executor, model->updateNotes(HelperModel::Press::pressed));
    ASSERT_TRUE(runUntil([&] { return held->holding(); }));
    model->signOut();
    held->release();
    ASSERT_TRUE(runUntil([&] { return stale.isDone() && model->runningTasks() == 0; }));
    EXPECT_EQ(model->problem.get(), "this note is too large.");
    EXPECT_FALSE(model->retryUpdate);
    EXPECT_EQ(model->lastUpdate.get(), std::nullopt);
}

}  // namespace
}  // namespace tavo_helper
