/*
 * Tests the hot key where no portal answers: it is grabbed on the X display, or reported as
 * unavailable. The fixture's tests need a private display and bus, send real key events with
 * xdotool and count the presses that arrive through the executor. The last test stands outside the
 * fixture and needs no display, since it covers the environments in which no grab is possible.
 */
#include "HotKeyRecorder.h"

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/HotKey/HotKey.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Platform::HotKey;
using TestSupport::HotKeyRecorder;
using Env = std::map<std::string, std::string>;

// The X display, and a session bus on which no portal answers: the key is
// grabbed on the display.
class HotKeyTest : public ::testing::Test {
protected:
    // Skipping here also skips the test body, so no key is ever sent to the display of whoever
    // runs the tests.
    void SetUp() override {
        if (std::getenv("TAVO_XVFB") == nullptr || std::getenv("TAVO_PRIVATE_BUS") == nullptr)
            GTEST_SKIP() << "needs scripts/with-xvfb and scripts/with-private-bus";
        // A configuration folder of its own keeps anything remembered about the hot key from
        // passing between tests or into the person's settings.
        environment["XDG_CONFIG_HOME"] = (folder / "config").string();
    }
    TestSupport::TemporaryFolder folder;
    Env environment = Platform::processEnvironment();
    Platform::ManualExecutor executor;

    // Expects success, with the standard keys bound exactly once. The caller owns the recorder,
    // and destroying it gives the key back.
    std::unique_ptr<HotKeyRecorder> grab(const Env& in) {
        auto recorder = std::make_unique<HotKeyRecorder>(executor, in);
        EXPECT_TRUE(recorder->answered());
        EXPECT_EQ(recorder->bound, std::vector<std::string>{HotKey::keys})
            << (recorder->failed ? recorder->failed->reason : "");
        return recorder;
    }
    void press(const std::string& keys) { TestSupport::runToolOrThrow({"xdotool", "key", keys}); }
};

TEST_F(HotKeyTest, EachPressRunsTheActionOnceWithOrWithoutABus) {
    Env noBus = environment;
    noBus.erase("DBUS_SESSION_BUS_ADDRESS");
    // The runtime folder goes as well, because a session bus can also be found there when no
    // address is set.
    noBus.erase("XDG_RUNTIME_DIR");
    for (const Env& in : {environment, noBus}) {
        SCOPED_TRACE(in.count("DBUS_SESSION_BUS_ADDRESS") ? "a bus without a portal" : "no bus");
        // The recorder goes at the end of each round, which frees the key for the next one.
        auto recorder = grab(in);
        press("ctrl+alt+super+n");
        EXPECT_TRUE(recorder->pressedTimes(1));
        press("ctrl+alt+super+n");
        EXPECT_TRUE(recorder->pressedTimes(2));
        // Other combinations are not ours.
        press("ctrl+alt+n");
        press("super+n");
        // This press comes after the two foreign combinations, so a total of exactly three shows
        // that neither of them was counted.
        press("ctrl+alt+super+n");
        EXPECT_TRUE(recorder->pressedTimes(3));
    }
}

TEST_F(HotKeyTest, LockKeysDoNotStopIt) {
    auto recorder = grab(environment);
    // X reports lock keys as modifiers, so a grab for the plain combination alone would miss a
    // press made while one is on.
    press("Caps_Lock");
    press("ctrl+alt+super+n");
    EXPECT_TRUE(recorder->pressedTimes(1));
    // Switches Caps Lock off again, so that Num Lock is tried by itself.
    press("Caps_Lock");
    press("Num_Lock");
    press("ctrl+alt+super+n");
    EXPECT_TRUE(recorder->pressedTimes(2));
    // Lock state belongs to the display and would outlast this test, so it is put back for the
    // next one.
    press("Num_Lock");
}

TEST_F(HotKeyTest, ATakenShortcutIsReportedAndFreedWithItsHolder) {
    auto holder = grab(environment);
    // Built directly because grab would record a failure for a hot key that is refused, which is
    // what is wanted here.
    HotKeyRecorder second(executor, environment);
    ASSERT_TRUE(second.answered());
    ASSERT_TRUE(second.failed);
    EXPECT_EQ(second.failed->refusal, HotKey::Refusal::taken);
    EXPECT_EQ(second.failed->reason, "the shortcut Ctrl+Alt+Super+N is taken by another program.");
    // The key must be let go before the third recorder asks, or that one would be refused like the
    // second.
    holder.reset();
    auto third = grab(environment);
    EXPECT_TRUE(third->failed == std::nullopt) << "the holder let go when it went away";
}

TEST(HotKeyWithoutX, WaylandWithoutAPortalAndNoDisplayAreUnavailable) {
    Platform::ManualExecutor executor;
    const bool privateBus = std::getenv("TAVO_PRIVATE_BUS") != nullptr;
    Env withBus;
    // Only the bus address is taken over. The display and session type stay out, so that each case
    // sets them itself.
    if (privateBus) withBus["DBUS_SESSION_BUS_ADDRESS"] = Platform::processEnvironment()["DBUS_SESSION_BUS_ADDRESS"];
    const std::string wayland =
        "this desktop offers apps no global shortcuts, so tavo helper cannot take Ctrl+Alt+Super+N here. the tray "
        "menu opens quick capture.";
    const std::string noDisplay =
        "there is no X display and no global-shortcuts portal, so tavo helper cannot take Ctrl+Alt+Super+N. the "
        "tray menu opens quick capture.";
    struct Case {
        Env environment;
        std::string reason;
    };
    // A Wayland session decides the answer even when DISPLAY is set. Without one, a display that
    // is not named and one that cannot be opened give the same reason.
    std::vector<Case> cases{{{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, wayland},
                            {{{"WAYLAND_DISPLAY", "wayland-0"}}, wayland},
                            {{}, noDisplay},
                            {{{"DISPLAY", ":none"}}, noDisplay}};
    if (privateBus) {
        // A bus on which no portal answers is no different.
        Env waylandWithBus = withBus;
        waylandWithBus["XDG_SESSION_TYPE"] = "wayland";
        waylandWithBus["DISPLAY"] = ":0";
        cases.push_back({waylandWithBus, wayland});
        cases.push_back({withBus, noDisplay});
    }
    for (const auto& [environment, reason] : cases) {
        HotKeyRecorder recorder(executor, environment);
        // Checked before the executor runs: the refusal has to arrive as a later task, because the
        // recorder does not hold its hot key until take has returned.
        EXPECT_TRUE(recorder.failed == std::nullopt) << "never inside take";
        ASSERT_TRUE(recorder.answered());
        ASSERT_TRUE(recorder.failed);
        EXPECT_EQ(recorder.failed->refusal, HotKey::Refusal::unavailable);
        EXPECT_EQ(recorder.failed->reason, reason);
        EXPECT_TRUE(recorder.bound.empty());
    }
}

}  // namespace
