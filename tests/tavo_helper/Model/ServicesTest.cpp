/*
 * Runs the model's small desktop services against scripted replacements for the login item, the
 * workspace and the stored defaults. A test sets up a replacement, calls the model, then reads
 * three things: the model's observable values, the replacement's counters and the keys left in the
 * defaults. Those keys are what carry a decision from one launch to the next, so they are checked
 * as closely as the visible result. Work the model starts as a task must be run to its end before
 * its effects are read.
 */
#include "ModelFixture.h"

using namespace TestSupport;

namespace tavo_helper {
namespace {

using Status = LoginItem::Status;

TEST_F(ModelFixture, OpeningAtLoginIsOfferedOnce) {
    struct Case {
        // The first is what the login item reports before the offer, the second what it reports
        // once a registration succeeds.
        Status status, registered;
        bool fails;
        int registrations;
        bool opens;
        std::optional<std::string> problem;
    } cases[] = {
        {Status::notRegistered, Status::enabled, false, 1, true, std::nullopt},
        {Status::notFound, Status::enabled, false, 1, true, std::nullopt},
        {Status::requiresApproval, Status::enabled, false, 0, false, std::nullopt},
        {Status::enabled, Status::enabled, false, 0, true, std::nullopt},
        {Status::notRegistered, Status::enabled, true, 1, false,
         "tavo helper could not set itself to open when you log in. turn it on in your desktop's startup "
         "applications."},
    };
    makeModel(Json::object());
    for (const auto& c : cases) {
        loginItem = ScriptedLoginItem{c.status, c.registered, c.fails};
        // One model serves all rows, so the mark of the last offer has to go; with it left in
        // place the second row would register nothing.
        defaults->remove("openAtLoginOffered");
        model->problem.set(std::nullopt);
        model->loginItem = loginItem.item();
        model->offerOpenAtLogin();
        EXPECT_EQ(loginItem.registrations, c.registrations);
        EXPECT_EQ(model->opensAtLogin.get(), c.opens);
        EXPECT_EQ(model->problem.get(), c.problem);
        // The mark is set even when registration fails or none is tried, so a failure is reported
        // once and not at each launch.
        EXPECT_EQ(defaults->boolean("openAtLoginOffered"), true);
    }

    // The person turns it off; the next launch leaves it off.
    loginItem = ScriptedLoginItem{Status::enabled};
    model->loginItem = loginItem.item();
    model->setOpensAtLogin(false);
    EXPECT_FALSE(model->opensAtLogin.get());
    model->offerOpenAtLogin();
    // The mark from the last row is still stored, so this second offer returns without registering
    // and the person's choice stands.
    EXPECT_EQ(loginItem.registrations, 0);
    EXPECT_FALSE(model->opensAtLogin.get());

    // A change that needs approval reads off; a failing one says so.
    loginItem.registered = Status::requiresApproval;
    model->setOpensAtLogin(true);
    EXPECT_FALSE(model->opensAtLogin.get());
    loginItem.fails = true;
    model->setOpensAtLogin(false);
    EXPECT_EQ(model->problem.get(),
              "tavo helper could not change opening when you log in. change it in your desktop's startup "
              "applications.");
}

// Raw values 0 to 3 each have a status; a value outside that range, such as 4 or -1, reads as not
// registered.
TEST(LoginItemStatus, RawValues) {
    EXPECT_EQ(LoginItem::statusFromRaw(0), Status::notRegistered);
    EXPECT_EQ(LoginItem::statusFromRaw(1), Status::enabled);
    EXPECT_EQ(LoginItem::statusFromRaw(2), Status::requiresApproval);
    EXPECT_EQ(LoginItem::statusFromRaw(3), Status::notFound);
    EXPECT_EQ(LoginItem::statusFromRaw(4), Status::notRegistered);
    EXPECT_EQ(LoginItem::statusFromRaw(-1), Status::notRegistered);
}

TEST_F(ModelFixture, TheRelaunchQuitsOnlyOnceTheNewCopyStarted) {
    makeModel(Json::object());
    workspace->launchFails = true;
    run(model->relaunchForImport());
    // Runs what is still queued, so that a count of 0 means no quit was asked for, not that one is
    // pending.
    executor.runReady();
    EXPECT_EQ(workspace->launches, 1);
    EXPECT_EQ(quits, 0) << "this copy stays when the new one did not start";
    EXPECT_EQ(defaults->string("resumeAfterRelaunch"), std::nullopt);

    workspace->launchFails = false;
    run(model->relaunchForImport());
    executor.runReady();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(defaults->string("resumeAfterRelaunch"), "importWindow");
}

TEST(ResumeAfterRelaunch, IsTakenOnce) {
    Platform::MemoryDefaults defaults;
    defaults.set("resumeAfterRelaunch", "importWindow");
    EXPECT_EQ(HelperModel::takeResumeAfterRelaunch(defaults), HelperModel::ResumePlace::importWindow);
    EXPECT_EQ(HelperModel::takeResumeAfterRelaunch(defaults), std::nullopt);
    // A place the model does not know gives nothing, yet the key is still removed, so it cannot
    // linger into later launches.
    defaults.set("resumeAfterRelaunch", "mailWindow");
    EXPECT_EQ(HelperModel::takeResumeAfterRelaunch(defaults), std::nullopt);
    EXPECT_EQ(defaults.value("resumeAfterRelaunch"), std::nullopt);
}

TEST_F(ModelFixture, SmallServices) {
    makeModel(Json::object());
    const auto id = model->deviceID();
    EXPECT_EQ(id.size(), 12u);
    EXPECT_TRUE(id.starts_with("mac-"));
    // Four characters of prefix and eight lowercase hex digits make the twelve; the search starts
    // at 4 to pass over the prefix.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    // The second call must return the stored id, since a new one would make the same computer look
    // like another device.
    EXPECT_EQ(model->deviceID(), id);
    EXPECT_EQ(defaults->string("deviceID"), id);

    EXPECT_FALSE(run(model->tavoInstalled()));
    workspace->installedID = HelperModel::mainAppID;
    EXPECT_TRUE(run(model->tavoInstalled()));

    model->openAIServices();
    runUntil([&] { return model->runningTasks() == 0; });
    EXPECT_EQ(workspace->openedSoFar(), std::vector<std::string>{"tavo://ai-services"});

    EXPECT_EQ(run(model->checkDeviceOwner()), HelperModel::OwnerCheck::refused)
        << "without a password window of the app's, the model answers no";
}

TEST_F(ModelFixture, JobsFollowTheStoredSetting) {
    // Stored before the model is made, because the model takes its starting value from the
    // defaults.
    defaults->set("runsJobs", false);
    makeModel(Json::object());
    EXPECT_FALSE(model->runsJobs.get());
}

}  // namespace
}  // namespace tavo_helper
