#include "HotKeyRecorder.h"
#include "PortalProcess.h"

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/HotKey/HotKey.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using Platform::HotKey;
using TestSupport::HotKeyRecorder;
using TestSupport::PortalProcess;
using Env = std::map<std::string, std::string>;

const std::string plasmaRemoved =
    "the hot key is off: the desktop holds no key for quick capture. to set one, open Shortcuts in the "
    "desktop's settings and choose \"tavo_helper\". the tray menu opens quick capture.";

bool openedNothing(const PortalProcess& stand) {
    for (const auto& line : stand.lines())
        if (line.rfind("opened", 0) == 0 || line == "bind ignored") return false;
    return true;
}

// The hot key through the stand-in portal on a private session bus, on a
// Plasma desktop. Where an X display is there too, it must stay untouched:
// the portal answered.
class PortalHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TAVO_PRIVATE_BUS") == nullptr) GTEST_SKIP() << "needs scripts/with-private-bus";
        environment["XDG_CONFIG_HOME"] = (folder / "config").string();
        environment["XDG_CURRENT_DESKTOP"] = "KDE";
    }
    TestSupport::TemporaryFolder folder;
    Env environment = Platform::processEnvironment();
    Platform::ManualExecutor executor;
    const std::string portalState = (folder / "portal-state").string();

    std::unique_ptr<PortalProcess> portal(std::vector<std::string> arguments) {
        auto process = std::make_unique<PortalProcess>(executor, std::move(arguments));
        EXPECT_TRUE(process->waitFor("ready"));
        return process;
    }
    // Whether Ctrl+Alt+Super+N is free on the X display (none: no display).
    std::optional<bool> displayKeyFree() {
        if (std::getenv("TAVO_XVFB") == nullptr) return std::nullopt;
        Env noBus = environment;
        noBus.erase("DBUS_SESSION_BUS_ADDRESS");
        noBus.erase("XDG_RUNTIME_DIR");
        // Knowing nothing of the hot key's past.
        noBus["XDG_CONFIG_HOME"] = (folder / "probe").string();
        HotKeyRecorder probe(executor, noBus);
        EXPECT_TRUE(probe.answered());
        return !probe.bound.empty();
    }
};

// The stand-in answers as Plasma 5.27's portal: it binds only what the
// session is made with, and its BindShortcuts opens the shortcut settings.
TEST_F(PortalHotKeyTest, BindsOneShortcutWithItsSessionAndEachActivationPressesItOnce) {
    auto stand = portal({});
    {
        HotKeyRecorder recorder(executor, environment);
        ASSERT_TRUE(recorder.answered());
        EXPECT_EQ(recorder.bound, std::vector<std::string>{"Meta+Ctrl+Alt+N"});
        EXPECT_TRUE(stand->waitFor("session tavo_helper"));
        EXPECT_TRUE(stand->waitFor("shortcut quick-capture description=quick capture preferred=CTRL+ALT+LOGO+n"));
        EXPECT_NE(displayKeyFree(), false) << "the portal's shortcut leaves the X display alone";

        // Each activation comes with its release (Deactivated): one press.
        stand->send("activate");
        ASSERT_TRUE(stand->waitFor("activated"));
        EXPECT_TRUE(recorder.pressedTimes(1));
        stand->send("activate");
        EXPECT_TRUE(recorder.pressedTimes(2));
        // Another shortcut's activation, and the same signal from another
        // program than the portal, press nothing. The portal's next signal
        // arrives after them: once it is here, they were too.
        stand->send("activate someone-else");
        stand->send("forge");
        ASSERT_TRUE(stand->waitFor("forged"));
        stand->send("change Meta+Ctrl+Alt+N");
        ASSERT_TRUE(executor.runUntil([&] { return recorder.bound.size() == 2; }));
        EXPECT_EQ(recorder.presses, 2);
    }
    EXPECT_TRUE(stand->waitFor("session closed")) << "the session goes with the hot key";
    for (const auto& line : stand->lines())
        EXPECT_NE(line.rfind("opened", 0), 0u) << "a session that holds the key is not bound again: " << line;
}

TEST_F(PortalHotKeyTest, TheKeyTheDesktopBoundIsTheOneReportedAndFollowed) {
    auto stand = portal({"--trigger", "Shift+F12"});
    HotKeyRecorder recorder(executor, environment);
    ASSERT_TRUE(recorder.answered());
    EXPECT_EQ(recorder.bound, std::vector<std::string>{"Shift+F12"});
    // The person changes it later in the desktop's settings, to two keys.
    stand->send("change Meta+Shift+Q, Ctrl+F5");
    EXPECT_TRUE(executor.runUntil([&] { return recorder.bound.size() == 2; }));
    EXPECT_EQ(recorder.bound.back(), "Meta+Shift+Q, Ctrl+F5");
    stand->send("activate");
    EXPECT_TRUE(recorder.pressedTimes(1));
    EXPECT_FALSE(recorder.failed);
}

// The person takes the key away in the desktop's settings. Plasma then
// answers every later session with the shortcut and no key, which is not a
// shortcut never bound: binding it again would open the settings at every
// start, and the X display would get the key against the person's choice.
TEST_F(PortalHotKeyTest, AKeyThePersonTookAwayStaysAwayAtLaterStartsUntilTheyGiveOne) {
    auto stand = portal({"--state", portalState});
    const auto off = [&](HotKeyRecorder& recorder) {
        ASSERT_TRUE(recorder.failed);
        EXPECT_EQ(recorder.failed->refusal, HotKey::Refusal::removed);
        EXPECT_EQ(recorder.failed->reason, plasmaRemoved);
        EXPECT_NE(displayKeyFree(), false) << "the removal is not worked around on the X display";
    };
    {
        HotKeyRecorder recorder(executor, environment);
        ASSERT_TRUE(recorder.answered());
        stand->send("change ");
        ASSERT_TRUE(executor.runUntil([&] { return recorder.failed.has_value(); }));
        off(recorder);
    }
    for (const char* start : {"the next start", "a start after that"}) {
        SCOPED_TRACE(start);
        HotKeyRecorder recorder(executor, environment);
        ASSERT_TRUE(recorder.answered());
        EXPECT_TRUE(recorder.bound.empty());
        off(recorder);
    }
    EXPECT_TRUE(openedNothing(*stand));
    {
        SCOPED_TRACE("a start before the portal is up");
        stand.reset();
        HotKeyRecorder recorder(executor, environment);
        ASSERT_TRUE(recorder.answered());
        off(recorder);
        // The portal comes and says the same.
        recorder.failed.reset();
        stand = portal({"--state", portalState});
        ASSERT_TRUE(recorder.answered());
        EXPECT_TRUE(recorder.bound.empty());
        off(recorder);
    }
    // The person gives it a key again, and it holds at the next start.
    {
        HotKeyRecorder recorder(executor, environment);
        ASSERT_TRUE(recorder.answered());
        stand->send("change Meta+Shift+Q");
        ASSERT_TRUE(executor.runUntil([&] { return !recorder.bound.empty(); }));
        EXPECT_EQ(recorder.bound.back(), "Meta+Shift+Q");
    }
    HotKeyRecorder recorder(executor, environment);
    ASSERT_TRUE(recorder.answered());
    EXPECT_EQ(recorder.bound, std::vector<std::string>{"Meta+Shift+Q"});
    EXPECT_TRUE(openedNothing(*stand));
}

// Another program holds Ctrl+Alt+Super+N: Plasma 5.27 answers the first
// start as bound while no press arrives, and later starts with no key. The
// first cannot be told apart; from the next on the hot key is off, with
// nothing opened or grabbed, and the sentence says where a key is set on
// the desktop at hand.
TEST_F(PortalHotKeyTest, AKeyAnotherProgramHoldsIsOffFromTheNextStart) {
    const std::string elsewhere =
        "the hot key is off: the desktop holds no key for quick capture. to set one, open the desktop's keyboard "
        "shortcut settings. the tray menu opens quick capture.";
    const std::vector<std::pair<std::string, std::string>> desktops{
        {"KDE", plasmaRemoved}, {"ubuntu:KDE", plasmaRemoved}, {"GNOME", elsewhere}, {"", elsewhere}};
    for (const auto& [desktop, reason] : desktops) {
        SCOPED_TRACE("desktop " + desktop);
        Env in = environment;
        in["XDG_CONFIG_HOME"] = (folder / ("config of " + desktop)).string();
        if (desktop.empty())
            in.erase("XDG_CURRENT_DESKTOP");
        else
            in["XDG_CURRENT_DESKTOP"] = desktop;
        auto stand = portal({"--taken"});
        {
            HotKeyRecorder recorder(executor, in);
            ASSERT_TRUE(recorder.answered());
            EXPECT_EQ(recorder.bound, std::vector<std::string>{"Meta+Ctrl+Alt+N"});
        }
        HotKeyRecorder recorder(executor, in);
        ASSERT_TRUE(recorder.answered());
        ASSERT_TRUE(recorder.failed);
        EXPECT_EQ(recorder.failed->refusal, HotKey::Refusal::removed);
        EXPECT_EQ(recorder.failed->reason, reason);
        EXPECT_TRUE(openedNothing(*stand));
        EXPECT_NE(displayKeyFree(), false);
    }
}

// The desktop keeps the key under the session's token: every start uses
// the same, so the key (and the one the person chose) is the one that works,
// and no start opens the desktop's settings.
TEST_F(PortalHotKeyTest, EveryStartKeepsTheKeyTheDesktopHoldsAndOpensNothing) {
    const auto& state = portalState;
    {
        auto stand = portal({"--state", state});
        {
            HotKeyRecorder first(executor, environment);
            ASSERT_TRUE(first.answered());
            EXPECT_EQ(first.bound, std::vector<std::string>{"Meta+Ctrl+Alt+N"});
            stand->send("change Meta+Shift+Q");
            ASSERT_TRUE(executor.runUntil([&] { return first.bound.size() == 2; }));
        }
        HotKeyRecorder second(executor, environment);
        ASSERT_TRUE(second.answered());
        EXPECT_EQ(second.bound, std::vector<std::string>{"Meta+Shift+Q"});
        EXPECT_TRUE(openedNothing(*stand));
    }
    // The desktop starts again (a new login), its settings kept.
    auto stand = portal({"--state", state});
    HotKeyRecorder third(executor, environment);
    ASSERT_TRUE(third.answered());
    EXPECT_EQ(third.bound, std::vector<std::string>{"Meta+Shift+Q"});
    stand->send("activate");
    EXPECT_TRUE(third.pressedTimes(1));
    EXPECT_TRUE(openedNothing(*stand));
}

TEST_F(PortalHotKeyTest, AnAnswerThatComesBeforeItsCallReturnsIsNotMissed) {
    auto stand = portal({"--answers-first", "--trigger", "Alt+F5"});
    HotKeyRecorder recorder(executor, environment);
    ASSERT_TRUE(recorder.answered());
    EXPECT_EQ(recorder.bound, std::vector<std::string>{"Alt+F5"});
    stand->send("activate");
    EXPECT_TRUE(recorder.pressedTimes(1));
}

TEST_F(PortalHotKeyTest, ADeclinedShortcutIsReportedAndTheDisplayLeftAlone) {
    auto stand = portal({"--answer", "decline"});
    HotKeyRecorder recorder(executor, environment);
    ASSERT_TRUE(recorder.answered());
    ASSERT_TRUE(recorder.failed);
    EXPECT_EQ(recorder.failed->refusal, HotKey::Refusal::declined);
    EXPECT_EQ(recorder.failed->reason,
              "the desktop asked about the shortcut for quick capture and it was declined, so no key opens it. the "
              "tray menu opens quick capture.");
    EXPECT_TRUE(recorder.bound.empty());
    // The person's no is not worked around on the X display.
    EXPECT_NE(displayKeyFree(), false);
}

// A portal that answers but binds no key leaves an X11 display to the grab;
// under Wayland, or with no display, there is no key.
TEST_F(PortalHotKeyTest, APortalThatBindsNoKeyLeavesAnX11DisplayToTheGrab) {
    const std::string noKey =
        "the desktop gave quick capture no key, so no shortcut opens it. the tray menu opens quick capture.";
    Env noDisplay = environment;
    noDisplay.erase("DISPLAY");
    Env wayland = environment;
    wayland["XDG_SESSION_TYPE"] = "wayland";
    auto stand = portal({"--answer", "other"});
    for (const Env* in : {&noDisplay, &wayland}) {
        HotKeyRecorder recorder(executor, *in);
        ASSERT_TRUE(recorder.answered());
        ASSERT_TRUE(recorder.failed);
        EXPECT_EQ(recorder.failed->refusal, HotKey::Refusal::unavailable);
        EXPECT_EQ(recorder.failed->reason, noKey);
        EXPECT_TRUE(recorder.bound.empty());
        EXPECT_NE(displayKeyFree(), false) << "Xwayland's grabs never see the desktop's keys";
    }
    if (std::getenv("TAVO_XVFB") == nullptr) return;
    HotKeyRecorder recorder(executor, environment);
    ASSERT_TRUE(recorder.answered());
    EXPECT_EQ(recorder.bound, std::vector<std::string>{"Ctrl+Alt+Super+N"});
    EXPECT_FALSE(recorder.failed);
    TestSupport::runToolOrThrow({"xdotool", "key", "ctrl+alt+super+n"});
    EXPECT_TRUE(recorder.pressedTimes(1));
}

// A later portal asks the person at BindShortcuts and keeps the answer.
TEST_F(PortalHotKeyTest, ALaterPortalAsksOnceNothingWaitsMeanwhileAndTheQuestionGoesWithTheHotKey) {
    auto stand = portal({"--answer", "hold"});
    {
        HotKeyRecorder recorder(executor, environment);
        ASSERT_TRUE(stand->waitFor("bind quick-capture description=quick capture preferred=CTRL+ALT+LOGO+n"));
        // The desktop's question is open; the main thread goes on.
        executor.runReady();
        EXPECT_TRUE(recorder.bound.empty());
        EXPECT_FALSE(recorder.failed);
        stand->send("answer bind");
        ASSERT_TRUE(recorder.answered());
        EXPECT_EQ(recorder.bound, std::vector<std::string>{"Meta+Ctrl+Alt+N"});
    }
    {
        // The key bound, the portal lists it at the next start: no question.
        HotKeyRecorder recorder(executor, environment);
        ASSERT_TRUE(recorder.answered());
        EXPECT_EQ(recorder.bound, std::vector<std::string>{"Meta+Ctrl+Alt+N"});
        EXPECT_TRUE(stand->waitFor("listed"));
    }
    EXPECT_EQ(std::count_if(stand->lines().begin(), stand->lines().end(),
                            [](const std::string& line) { return line.rfind("bind", 0) == 0; }),
              1)
        << "asked once";
    // A question held open when the hot key goes is closed with it.
    stand.reset();
    auto another = portal({"--answer", "hold"});
    {
        HotKeyRecorder recorder(executor, environment);
        ASSERT_TRUE(another->waitFor("bind quick-capture description=quick capture preferred=CTRL+ALT+LOGO+n"));
    }
    EXPECT_TRUE(another->waitFor("request closed"));
    EXPECT_TRUE(another->waitFor("session closed"));
}

TEST_F(PortalHotKeyTest, ASessionTheDesktopClosesIsReported) {
    auto stand = portal({});
    HotKeyRecorder recorder(executor, environment);
    ASSERT_TRUE(recorder.answered());
    stand->send("close");
    EXPECT_TRUE(executor.runUntil([&] { return recorder.failed.has_value(); }));
    ASSERT_TRUE(recorder.failed);
    EXPECT_EQ(recorder.failed->reason,
              "the desktop took back the shortcut for quick capture. the tray menu opens quick capture.");
    stand->send("activate");
    ASSERT_TRUE(stand->waitFor("activated"));
    executor.runReady();
    EXPECT_EQ(recorder.presses, 0);
}

// The portal comes after the hot key asked (slow to start at login): its
// key is taken then, and replaces the X11 grab taken meanwhile.
TEST_F(PortalHotKeyTest, APortalThatComesLateGivesItsKeyThen) {
    Env wayland = environment;
    wayland["XDG_SESSION_TYPE"] = "wayland";
    HotKeyRecorder onWayland(executor, wayland);
    ASSERT_TRUE(onWayland.answered());
    ASSERT_TRUE(onWayland.failed);
    EXPECT_EQ(onWayland.failed->refusal, HotKey::Refusal::unavailable);
    std::unique_ptr<HotKeyRecorder> onX11;
    if (std::getenv("TAVO_XVFB") != nullptr) {
        onX11 = std::make_unique<HotKeyRecorder>(executor, environment);
        ASSERT_TRUE(onX11->answered());
        EXPECT_EQ(onX11->bound, std::vector<std::string>{"Ctrl+Alt+Super+N"});
    }

    auto stand = portal({});
    for (auto* recorder : {&onWayland, onX11.get()}) {
        if (!recorder) continue;
        ASSERT_TRUE(executor.runUntil([&] { return recorder->bound.size() == (recorder == &onWayland ? 1u : 2u); }));
        EXPECT_EQ(recorder->bound.back(), "Meta+Ctrl+Alt+N");
    }
    if (onX11) {
        EXPECT_EQ(displayKeyFree(), true) << "the portal's key replaced the grab";
    }
    stand->send("activate");
    EXPECT_TRUE(onWayland.pressedTimes(1));
    if (onX11) {
        EXPECT_TRUE(onX11->pressedTimes(1));
    }
}

// The portal ends and starts again while the helper runs, and later its
// desktop half does: neither sends Closed, and the old session is dead.
TEST_F(PortalHotKeyTest, APortalThatStartsAgainGetsANewSession) {
    auto stand = portal({"--state", portalState});
    HotKeyRecorder recorder(executor, environment);
    ASSERT_TRUE(recorder.answered());
    ASSERT_EQ(recorder.bound.size(), 1u);

    stand.reset();
    // Until it is back there is no key, and that is said.
    ASSERT_TRUE(executor.runUntil([&] { return recorder.failed.has_value(); }));
    EXPECT_EQ(recorder.failed->reason,
              "the desktop took back the shortcut for quick capture. the tray menu opens quick capture.");
    stand = portal({"--state", portalState});
    ASSERT_TRUE(stand->waitFor("session tavo_helper"));
    ASSERT_TRUE(executor.runUntil([&] { return recorder.bound.size() == 2; }));
    EXPECT_EQ(recorder.bound.back(), "Meta+Ctrl+Alt+N");
    stand->send("activate");
    EXPECT_TRUE(recorder.pressedTimes(1));

    stand->send("restart-backend");
    ASSERT_TRUE(stand->waitFor("backend restarted"));
    ASSERT_TRUE(stand->waitFor("session closed")) << "the dead session goes first: the new one has its name";
    ASSERT_TRUE(stand->waitFor("session tavo_helper"));
    ASSERT_TRUE(executor.runUntil([&] { return recorder.bound.size() == 3; }));
    stand->send("activate");
    EXPECT_TRUE(recorder.pressedTimes(2));
    EXPECT_TRUE(openedNothing(*stand));
}

TEST_F(PortalHotKeyTest, APortalWithoutGlobalShortcutsLeavesTheXDisplay) {
    if (std::getenv("TAVO_XVFB") == nullptr) GTEST_SKIP() << "needs scripts/with-xvfb";
    auto stand = portal({"--without-shortcuts"});
    HotKeyRecorder recorder(executor, environment);
    ASSERT_TRUE(recorder.answered());
    EXPECT_EQ(recorder.bound, std::vector<std::string>{"Ctrl+Alt+Super+N"});
    TestSupport::runToolOrThrow({"xdotool", "key", "ctrl+alt+super+n"});
    EXPECT_TRUE(recorder.pressedTimes(1));
}

}  // namespace
