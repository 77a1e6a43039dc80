#include "ModelFixture.h"

#include "tests/Support/Model/HeldTransport.h"

#include <algorithm>

using namespace TestSupport;

namespace tavo_helper {
namespace {

using Platform::ThermalState;

// The "jobs" requests the core read, as their "on" values.
std::vector<bool> jobsSwitches(const ModelFixture& test, const std::vector<Json>& requests) {
    (void)test;
    // A request without "on" counts as off, so it still takes a place in the list.
    std::vector<bool> on;
    for (const auto& request : requests)
        on.push_back(request.value("on", false));
    return on;
}

// A first launch: nothing stored, so jobs run.
class Jobs : public ModelFixture {
protected:
    void SetUp() override { defaults->remove("runsJobs"); }
};

TEST(JobsHold, LowPowerComesBeforeHeat) {
    struct Case {
        bool lowPower;
        ThermalState thermal;
        std::optional<std::string> reason;
    } cases[] = {
        {false, ThermalState::nominal, std::nullopt}, {false, ThermalState::fair, std::nullopt},
        {false, ThermalState::serious, "thermal"},    {false, ThermalState::critical, "thermal"},
        {true, ThermalState::nominal, "low-power"},   {true, ThermalState::critical, "low-power"},
    };
    // Low power wins even over critical heat, and heat holds jobs from serious upwards: fair gives
    // no reason.
    for (const auto& c : cases)
        EXPECT_EQ(HelperModel::holdReason(c.lowPower, c.thermal), c.reason)
            << c.lowPower << " " << static_cast<int>(c.thermal);
}

TEST_F(Jobs, JobsRunByDefaultAndSwitchOffWithoutASignIn) {
    makeModel(serverInfo());
    EXPECT_TRUE(model->runsJobs.get()) << "a first launch runs jobs";

    // Off needs no session: the core is started for it.
    model->setRunsJobs(false);
    // The choice is stored within the call, before the core has been told.
    EXPECT_EQ(defaults->boolean("runsJobs"), false);
    runUntil([&] { return count("jobs") == 1; });
    // Id 1 shows that nothing, not even a session, was asked of this core earlier. The whole
    // object is compared, so an organisation sent along with off would fail too.
    EXPECT_EQ(coreRequests("jobs").at(0), (Json{{"op", "jobs"}, {"on", false}, {"id", 1}}));
    EXPECT_FALSE(model->reportLoop);

    // On without a session fails at the connect and shows nothing.
    model->setRunsJobs(true);
    runUntil([&] { return model->runningTasks() == 1; });  // the report loop alone
    EXPECT_EQ(count("jobs"), 1u);
    EXPECT_EQ(model->problem.get(), std::nullopt);

    // The choice survives a restart.
    model->setRunsJobs(false);
    endModel();
    makeModel(serverInfo());
    EXPECT_FALSE(model->runsJobs.get());
}

TEST_F(Jobs, SwitchingOnConnectsHandsTheKeyHoldsAndNamesTheOrganisation) {
    makeModel(serverInfo());
    signInByCode("jo@example.com");
    model->personKeys()->setWrapRounds(1000);  // the phrase guards nothing here
    ASSERT_EQ(run(model->setUpPrivateNotes("a phrase long enough")), std::nullopt);
    runUntil([&] { return count("jobs") >= 1; });
    // Marks the end of the log so far, so that the order check below skips the requests already
    // made by the sign-in.
    const auto before = coreLog().size();

    power->change(false, ThermalState::serious);
    model->applyJobs();
    // Waits for both counts, because the hold may land before or after the jobs request.
    runUntil([&] { return count("jobs") >= 2 && count("jobsHold") >= 3; });
    std::vector<std::string> ops;
    const auto log = coreLog();
    for (std::size_t i = before; i < log.size(); ++i)
        if (log[i].second.contains("op")) ops.push_back(log[i].second["op"]);
    // Connected, then the key, then jobs on; the hold goes in a task of its own.
    auto at = [&](const std::string& op) { return std::find(ops.begin(), ops.end(), op) - ops.begin(); };
    // A missing op gets the position ops.size(). The three comparisons chain up to that size, so
    // together they also prove that session, key and jobs were all found.
    EXPECT_LT(at("session"), at("key"));
    EXPECT_LT(at("key"), at("jobs"));
    EXPECT_LT(at("jobs"), static_cast<std::ptrdiff_t>(ops.size()));
    const auto on = coreRequests("jobs").back();
    EXPECT_EQ(on["on"], true);
    EXPECT_EQ(on["org"], run(model->organisationID()));
    EXPECT_EQ(coreRequests("jobsHold").back()["reason"], "thermal");
    ASSERT_TRUE(model->core->heldJobs());
    EXPECT_EQ((*model->core->heldJobs())["on"], true);
}

// The switch on waits for the server (the key's state, then the
// organisation) while its person signs out: neither jobs nor the power hold
// reach the core for them, and nothing is shown.
TEST_F(Jobs, ASignOutWhileJobsSwitchOnKeepsThemAndTheHoldOffForTheNextPerson) {
    auto held = std::make_shared<HeldTransport>(executor);
    transport = held;
    // Each round stops the switch on at a different one of its two server requests.
    for (const char* address : {"rest/v1/rpc/get_person_key_state", "rest/v1/member"}) {
        SCOPED_TRACE(address);
        makeModel(serverInfo());
        signInByCode("kai@example.com");
        runUntil([&] { return count("jobs") >= 1 && model->runningTasks() <= 1; });
        // With no organisation stored, the switch on has to ask the server for it, which gives the
        // second round a request to hold.
        defaults->remove("org" + model->session->tokens()->userID);
        const auto switches = count("jobs");
        model->holdWatch.clear();
        // Set before applyJobs, so that the request is caught when it leaves.
        held->holdNext(address);
        model->applyJobs();
        ASSERT_TRUE(runUntil([&] { return held->holding(); }));
        // Taken before the sign-out, so that the ops read below belong to the core that ran then,
        // whichever core the model has later.
        const int pid = model->core->process()->pid();
        // The sign-out has to come while the answer is held. Released first, the switch on could
        // finish for a person still signed in, and the checks below would test nothing.
        model->signOut();
        held->release();
        runUntil([&] { return model->runningTasks() <= 1; });  // the report loop goes on

        EXPECT_EQ(count("jobs"), switches) << "no jobs for the person who left";
        EXPECT_FALSE(model->core->heldJobs());
        const auto ops = coreOps(pid);
        const auto signedOut = std::find(ops.begin(), ops.end(), "signOut");
        // Without this stop, a missing signOut would start the next search at the end and let it
        // pass with nothing searched.
        ASSERT_NE(signedOut, ops.end());
        EXPECT_EQ(std::find(signedOut, ops.end(), "jobsHold"), ops.end()) << "no hold put back after the sign-out";
        EXPECT_FALSE(model->core->heldHold()) << "nothing held for the next person's core";
        EXPECT_EQ(model->problem.get(), std::nullopt);
        endModel();
        // A log left here would already hold a jobs request, and the next round's wait for its own
        // sign-in could end too early.
        std::filesystem::remove(folder / "core.log");
    }
}

TEST_F(Jobs, TheHoldFollowsThePowerState) {
    makeModel(serverInfo());
    signInByCode("lu@example.com");
    runUntil([&] { return count("jobs") == 1 && count("jobsHold") == 1; });
    EXPECT_EQ(power->observations(), 2u) << "both observers, installed once";
    ASSERT_EQ(count("jobsHold"), 1u);
    EXPECT_TRUE(coreRequests("jobsHold").at(0)["reason"].is_null());

    struct Step {
        bool lowPower;
        ThermalState thermal;
        Json reason;
    } steps[] = {{true, ThermalState::nominal, "low-power"},
                 {true, ThermalState::critical, "low-power"},
                 {false, ThermalState::critical, "thermal"},
                 {false, ThermalState::nominal, nullptr}};
    // Each step changes one of the two values, so one observer fires and one request is due. The
    // second step keeps the reason "low-power" while the heat rises, and the hold is sent again
    // all the same.
    for (const auto& step : steps) {
        const auto sent = count("jobsHold");
        power->change(step.lowPower, step.thermal);
        runUntil([&] { return count("jobsHold") == sent + 1; });
        EXPECT_EQ(coreRequests("jobsHold").back()["reason"], step.reason);
    }

    // Off keeps the observers, and the news still reaches the core.
    model->setRunsJobs(false);
    runUntil([&] { return count("jobs") == 2; });
    // Applying the setting again must not add a second pair of observers, or one change would be
    // told twice.
    model->applyJobs();
    EXPECT_EQ(power->observations(), 2u);
    const auto sent = count("jobsHold");
    power->change(true, ThermalState::nominal);
    runUntil([&] { return count("jobsHold") == sent + 1; });
}

TEST_F(Jobs, JobsReportEverySixtySecondsWhileOn) {
    makeModel(serverInfo());
    signInByCode("mo@example.com");
    runUntil([&] { return count("jobs") == 1; });
    ASSERT_TRUE(model->reportLoop);
    EXPECT_EQ(model->lastJobs.get(), std::nullopt);

    for (int report = 1; report <= 3; ++report) {
        SCOPED_TRACE(report);
        model->lastJobs.set(std::nullopt);  // so the wait below sees this report's answer
        // Stops one second short of the interval and runs whatever is due, so that a report sent
        // too early would be counted by the check that follows.
        executor.advance(59s);
        executor.runReady();
        EXPECT_EQ(count("jobsReport"), static_cast<std::size_t>(report - 1)) << "not before 60 s";
        executor.advance(1s);
        runUntil([&] { return model->lastJobs.get().has_value(); });
        EXPECT_EQ(count("jobsReport"), static_cast<std::size_t>(report));
    }
    EXPECT_EQ(model->lastJobs.get(), (JobsReport{0, 0, 0, std::nullopt}));

    // On and off again within the minute: no report at all.
    model->applyJobs();
    executor.advance(30s);
    executor.runReady();
    model->setRunsJobs(false);
    // Zero tasks, where the switched-on state keeps one, shows that the report loop has ended.
    runUntil([&] { return model->runningTasks() == 0; });
    EXPECT_EQ(coreRequests("jobs").back()["on"], false);
    // Two full intervals pass with the loop gone, and the count stays at the 3 reports from above.
    executor.advance(120s);
    executor.runReady();
    EXPECT_EQ(count("jobsReport"), 3u);
    EXPECT_TRUE(model->lastJobs.get()) << "off keeps the last report";
}

TEST_F(Jobs, TheLastJobsSwitchWins) {
    // The switch on waits for its connect while the person switches off.
    makeModel(serverInfo(), {{"TAVO_CORE_DELAY", "session:300"}});
    signInByCode("ny@example.com");
    runUntil([&] { return count("jobs") == 1; });
    model->setRunsJobs(false);
    runUntil([&] { return count("jobs") == 2; });

    // The sign-in has connected already, so the wait below counts from here.
    const auto sessions = count("session");
    model->setRunsJobs(true);
    // The session request is logged while its answer is still delayed, which puts the next switch
    // off between the connect and the jobs request.
    runUntil([&] { return count("session") == sessions + 1; });  // the switch on is connecting
    model->setRunsJobs(false);
    runUntil([&] { return model->runningTasks() == 0; });
    // The first true is the sign-in's, and the two false values are the two switches off. The
    // switch on between them was overtaken and sent nothing.
    EXPECT_EQ(jobsSwitches(*this, coreRequests("jobs")), (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(model->core->heldJobs()) << "nothing for the replay to switch on again";
}

TEST_F(Jobs, EverySignInAppliesTheJobsSetting) {
    makeModel(serverInfo());
    signInByCode("oz@example.com");
    runUntil([&] { return count("jobs") == 1; });
    model->signOut();
    runUntil([&] { return count("signOut") == 1; });
    EXPECT_FALSE(model->core->heldJobs()) << "the bridge forgets jobs at sign-out";

    signInByCode("oz@example.com");
    runUntil([&] { return count("jobs") == 2; });
    ASSERT_EQ(count("jobs"), 2u);
    // The setting outlasts the sign-out, so the second sign-in switches jobs on with no new choice
    // by the person.
    EXPECT_EQ(coreRequests("jobs").back()["on"], true);
    EXPECT_TRUE(model->core->heldJobs());
}

}  // namespace
}  // namespace tavo_helper
