#include "LaunchTwin.h"

#include "Platform/Async/ManualExecutor.h"
#include "tavo_helper/App/Launch/AppDelegate.h"
#include "tavo_helper/App/Launch/LoginLaunch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using tavo_helper::AppDelegate;
using testing::ElementsAre;

namespace {

struct LaunchTest : testing::Test {
    Platform::ManualExecutor executor;
    LaunchTwin steps;
    // Declared after the executor and the steps it is built on, so it is built last and destroyed
    // first.
    AppDelegate delegate{executor, steps};

    // Hands over the record and empties it, so each expectation sees only the steps since the last
    // call.
    std::vector<std::string> takeDone() { return std::exchange(steps.done, {}); }
};

TEST_F(LaunchTest, immediateStepsRunInTheHandlerAndTasksStartAfterItInOrder) {
    // The failure is reported while registerHotKey is still running, yet its problem line is
    // expected only in the second batch: showing it is queued, not done inside the handler.
    steps.hotKeyFailure = AppDelegate::hotKeyFailureLine;
    ASSERT_EQ(delegate.finishLaunching(), AppDelegate::Launch::goOn);
    // Inside the handler: only the immediate steps.
    EXPECT_THAT(takeDone(), ElementsAre("checkLocation", "observeShowWindow", "registerHotKey", "takeRelaunchedFlag",
                                        "launchedAsLoginItem"));
    executor.runReady();
    // The model chain waits on the hand-off check; the later tasks run meanwhile.
    EXPECT_THAT(takeDone(), ElementsAre("offerOpenAtLogin", "takeResumeImport",
                                        "problem: Ctrl+Alt+Super+N is taken by another app.", "checkHandoff",
                                        "serveAgents", "touchUpdates", "showWelcome"));
    // Both waits are released before anything runs. The four steps behind the hand-off check are
    // expected to finish before the assistant service's end, which was resolved second.
    steps.handoff.resolve(true);
    steps.agents.resolve(true);
    executor.runReady();
    EXPECT_THAT(takeDone(), ElementsAre("checkHandoff done", "startFollowing", "transcribePending", "updateNotes",
                                        "applyJobs", "serveAgents done"));
}

TEST_F(LaunchTest, aCopyThatMustEndDoesNothingElse) {
    steps.goesOn = false;
    EXPECT_EQ(delegate.finishLaunching(), AppDelegate::Launch::endThisCopy);
    executor.runReady();
    EXPECT_THAT(takeDone(), ElementsAre("checkLocation"));
    // The callback is still empty, so no shortcut was ever registered for the copy that is ending.
    EXPECT_FALSE(steps.hotKey);
}

TEST_F(LaunchTest, welcomeWindowOnlyForAnOrdinaryLaunch) {
    struct Case {
        const char* name;
        bool atLogin;
        bool relaunched;
        bool welcome;
    };
    // Either flag alone is enough to keep the welcome window away; it shows only when both are
    // false.
    for (const Case& c : {Case{"ordinary", false, false, true}, Case{"at login", true, false, false},
                          Case{"after an update", false, true, false}, Case{"both", true, true, false}}) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's members: each case needs an empty record and unspent flags,
        // since taking the relaunched flag resets it.
        Platform::ManualExecutor executor;
        LaunchTwin steps;
        steps.atLogin = c.atLogin;
        steps.relaunched = c.relaunched;
        // Resolved before the launch starts, so a single runReady takes the model chain through to
        // applyJobs.
        steps.handoff.resolve(true);
        steps.agents.resolve(true);
        {
            AppDelegate delegate(executor, steps);
            delegate.finishLaunching();
            executor.runReady();
        }
        const bool welcome = std::find(steps.done.begin(), steps.done.end(), "showWelcome") != steps.done.end();
        EXPECT_EQ(welcome, c.welcome);
        // Every other step ran all the same.
        EXPECT_THAT(steps.done, testing::Contains("applyJobs"));
        EXPECT_THAT(steps.done, testing::Contains("touchUpdates"));
    }
}

TEST_F(LaunchTest, resumingTheImportOpensItBeforeTheWelcomeWindow) {
    steps.resumeImport = true;
    delegate.finishLaunching();
    executor.runReady();
    const auto done = takeDone();
    // The positions in the record stand for time: a smaller iterator means an earlier step.
    const auto import = std::find(done.begin(), done.end(), "showImport");
    const auto welcome = std::find(done.begin(), done.end(), "showWelcome");
    ASSERT_NE(import, done.end());
    ASSERT_NE(welcome, done.end());
    EXPECT_LT(import, welcome);
    EXPECT_THAT(done, testing::Not(testing::Contains(testing::HasSubstr("problem"))));
}

TEST_F(LaunchTest, hotKeyShowWindowReopenAndALateHotKeyFailureOnlyQueue) {
    delegate.finishLaunching();
    executor.runReady();
    takeDone();
    // The twin kept these callbacks from the launch, so calling them plays events that arrive
    // later. The reopen request returns false and queues a welcome window of its own, which is why
    // showWelcome is expected twice.
    steps.hotKey();
    steps.showWindow();
    EXPECT_FALSE(delegate.shouldHandleReopen());
    // The desktop's answer after the launch: the person declined the shortcut.
    steps.hotKeyFailed("declined");
    EXPECT_TRUE(steps.done.empty());
    executor.runReady();
    EXPECT_THAT(takeDone(), ElementsAre("toggleQuickCapture", "showWelcome", "showWelcome", "problem: declined"));
}

TEST_F(LaunchTest, aBoundKeyClearsTheHotKeysOwnProblemLineAndNoOther) {
    delegate.finishLaunching();
    executor.runReady();
    takeDone();

    // Removed, then a new key: the removal's line goes, even while still queued.
    steps.hotKeyFailed("the desktop gave quick capture no key");
    // Called while the failure is still queued and no line is set yet, so the outcome can't rest
    // on the line shown at this moment. The failure must still be shown first and cleared second.
    steps.hotKeyBound();
    executor.runReady();
    EXPECT_THAT(takeDone(), ElementsAre("problem: the desktop gave quick capture no key", "problem cleared"));
    EXPECT_EQ(steps.problemLine, std::nullopt);

    // Another problem came after the hot key's line: a bound key leaves it.
    steps.hotKeyFailed("declined");
    executor.runReady();
    // Written straight into the field, past setProblem, so it leaves no entry in the record.
    steps.problemLine = "recording could not start. try again.";
    steps.hotKeyBound();
    executor.runReady();
    EXPECT_THAT(takeDone(), ElementsAre("problem: declined"));
    EXPECT_EQ(steps.problemLine, "recording could not start. try again.");

    // A key bound with no failure before it clears nothing, not even that line.
    steps.hotKeyBound();
    executor.runReady();
    EXPECT_TRUE(takeDone().empty());
}

TEST(LoginLaunch, onlyTheAutostartVariableMarksALaunchAtLogin) {
    using tavo_helper::launchedAsLoginItem;
    // Only the exact value "1" counts; "0", an empty value and a missing variable all mean an
    // ordinary launch.
    EXPECT_TRUE(launchedAsLoginItem({{tavo_helper::loginLaunchVariable, "1"}}));
    EXPECT_FALSE(launchedAsLoginItem({{tavo_helper::loginLaunchVariable, "0"}}));
    EXPECT_FALSE(launchedAsLoginItem({{tavo_helper::loginLaunchVariable, ""}}));
    EXPECT_FALSE(launchedAsLoginItem({}));
}

TEST(LoginLaunch, theAutostartEntrysArgumentMarksALaunchAtLogin) {
    using tavo_helper::launchedAsLoginItem;
    using tavo_helper::loginMarked;
    // loginMarked turns the argument into an environment entry, so launchedAsLoginItem has just
    // one place to look.
    EXPECT_TRUE(launchedAsLoginItem(loginMarked({}, {"tavo-helper", "--at-login"})));
    EXPECT_FALSE(launchedAsLoginItem(loginMarked({}, {"tavo-helper"})));
    // The program's own name is no argument, however it is spelt.
    EXPECT_FALSE(launchedAsLoginItem(loginMarked({}, {"--at-login"})));
    // The argument has to match as a whole; a longer one that begins the same way marks nothing.
    EXPECT_FALSE(launchedAsLoginItem(loginMarked({}, {"tavo-helper", "--at-login=no"})));
    // Marking adds to the environment it is given and keeps the entries already there.
    const auto marked = loginMarked({{"HOME", "/h"}}, {"tavo-helper", "--at-login"});
    EXPECT_EQ(marked.at("HOME"), "/h");
}

}  // namespace
