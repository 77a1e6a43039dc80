/*
 * Checks when a waiting update is installed, when the updater framework is asked instead, and how
 * a relaunch is remembered. Time moves only through the manual executor, settings live in memory,
 * and counters in the fixture stand for real installs and checks. Each test sets up the app
 * information first and then builds the object under test, which reads the busy flag through a
 * callback.
 */
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "tavo_helper/App/Launch/Updates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tavo_helper::Updates;

namespace {

struct UpdaterTwin : tavo_helper::Updater {
    // Points at the fixture's counter, so a test can read the count without reaching the updater
    // itself.
    int* checks;
    explicit UpdaterTwin(int* checks) : checks(checks) {}
    void checkForUpdates() override { ++*checks; }
};

struct UpdatesTest : testing::Test {
    Platform::ManualExecutor executor;
    Platform::MemoryDefaults defaults;
    // Read afresh through the callback, so a test can change it while an update is waiting.
    bool busy = false;
    int checks = 0;
    int installs = 0;
    nlohmann::json info = {{Updates::publicKeyEntry, "key"}};

    // The callbacks capture the fixture, so the result must not outlive the test.
    std::unique_ptr<Updates> make() {
        return std::make_unique<Updates>(
            executor, defaults, info, [this](Updates&) { return std::make_unique<UpdaterTwin>(&checks); },
            [this] { return busy; });
    }
    Updates::InstallAction install() {
        return [this] { ++installs; };
    }
};

TEST_F(UpdatesTest, noPublicKeyMeansNoController) {
    // The null value stands for a missing entry; the others are an empty key and one that is not a
    // string.
    for (const auto& entry : {nlohmann::json(), nlohmann::json(""), nlohmann::json(42)}) {
        info = nlohmann::json::object();
        if (!entry.is_null()) info[Updates::publicKeyEntry] = entry;
        EXPECT_EQ(make()->controller(), nullptr) << info.dump();
    }
    info = {{Updates::publicKeyEntry, "key"}};
    EXPECT_NE(make()->controller(), nullptr);
    // A key on a system without a framework: still no controller.
    Updates none(executor, defaults, info, {}, {});
    EXPECT_EQ(none.controller(), nullptr);
}

TEST_F(UpdatesTest, aWaitingUpdateInstallsAtTheTwelfthIdleCheckInARow) {
    auto updates = make();
    EXPECT_TRUE(updates->updateReadyOnQuit({"2.1", "210"}, install()));
    EXPECT_EQ(updates->ready.get(), "2.1");
    EXPECT_TRUE(updates->hasReady.get());
    executor.runReady();
    // Eleven idle checks, one short of the twelve needed.
    executor.advance(Updates::checkInterval * 11);
    EXPECT_EQ(installs, 0);
    // Busy once: the count starts again.
    busy = true;
    executor.advance(Updates::checkInterval);
    busy = false;
    // By now 22 checks have been idle in all, but only 11 since the busy one, so nothing installs
    // yet.
    executor.advance(Updates::checkInterval * 11);
    EXPECT_EQ(installs, 0);
    executor.advance(Updates::checkInterval);
    EXPECT_EQ(installs, 1);
    // The install action is used up, so 30 more intervals, enough for two further rounds of
    // twelve, install nothing.
    EXPECT_FALSE(updates->installNow);
    executor.advance(Updates::checkInterval * 30);
    EXPECT_EQ(installs, 1);
}

TEST_F(UpdatesTest, installOrCheckInstallsTheWaitingUpdateElseAsksTheFramework) {
    auto updates = make();
    updates->installOrCheck();
    EXPECT_EQ(checks, 1);
    // An update the framework shows by itself sets no line here; only one left to the helper does.
    updates->updateReadyShown(Updates::Shown::byFramework, {"2.1", "210"});
    EXPECT_FALSE(updates->ready.get());
    updates->updateReadyShown(Updates::Shown::byHelper, {"2.1", "210"});
    EXPECT_EQ(updates->ready.get(), "2.1");
    // Without an install action, attention clears the line.
    updates->attentionGiven();
    EXPECT_FALSE(updates->hasReady.get());
    updates->updateReadyOnQuit({"2.2", "220"}, install());
    // With an install action waiting, the end of the session leaves the line in place, unlike the
    // attention given above.
    updates->sessionFinishing();
    EXPECT_EQ(updates->ready.get(), "2.2");
    updates->installOrCheck();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(checks, 1);
}

TEST_F(UpdatesTest, theRelaunchFlagIsTakenOnce) {
    auto updates = make();
    updates->willRelaunch();
    EXPECT_TRUE(tavo_helper::takeRelaunchedFlag(defaults));
    EXPECT_FALSE(tavo_helper::takeRelaunchedFlag(defaults));
    // A stored false is not the same as no entry: taking the flag returns false and must leave
    // that entry alone.
    defaults.setBoolean(Updates::relaunchedKey, false);
    EXPECT_FALSE(tavo_helper::takeRelaunchedFlag(defaults));
    EXPECT_EQ(defaults.boolean(Updates::relaunchedKey), false) << "only a flag that was set is removed";
}

TEST(VersionText, parenthesisedOnlyWhatIsThere) {
    using tavo_helper::withParenthesised;
    EXPECT_EQ(withParenthesised("1.4", "140"), "1.4 (140)");
    EXPECT_EQ(withParenthesised("1.4", std::nullopt), "1.4");
    EXPECT_EQ(withParenthesised("1.4", ""), "1.4");
    // Without a version there is nothing to put the build number beside, so the result is empty
    // rather than "(140)".
    EXPECT_EQ(withParenthesised(std::nullopt, "140"), std::nullopt);
    EXPECT_EQ(withParenthesised("", "140"), std::nullopt);
}

}  // namespace
