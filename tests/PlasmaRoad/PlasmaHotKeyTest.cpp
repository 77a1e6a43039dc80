#include "Platform/Async/ManualExecutor.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/HotKey/HotKey.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

namespace {

using Platform::HotKey;
using Env = std::map<std::string, std::string>;

// The real stack answers in its own time: starting the portal and its
// backend by activation takes seconds on a busy machine.
constexpr std::chrono::seconds patience{60};

// A combination as KWin's fake input takes it (Linux input key codes) and
// as xdotool presses it on an X display.
struct Keys {
    std::vector<std::string> codes;
    std::string x11;
};
const Keys ctrlAltSuperN{{"29", "56", "125", "49"}, "ctrl+alt+super+n"};
const Keys superShiftQ{{"125", "42", "16"}, "super+shift+q"};

bool onX11() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && std::string(type) == "x11";
}
// Keys as kglobalaccel's D-Bus interface takes them (Qt's key codes).
constexpr int metaShiftQ = 0x10000000 | 0x02000000 | 0x51;
constexpr int metaCtrlAltN = 0x10000000 | 0x04000000 | 0x08000000 | 0x4e;

constexpr const char* frontend = "org.freedesktop.portal.Desktop";
constexpr const char* backend = "org.freedesktop.impl.portal.desktop.kde";

const std::string plasmaRemoved =
    "the hot key is off: the desktop holds no key for quick capture. to set one, open Shortcuts in the "
    "desktop's settings and choose \"tavo_helper\". the tray menu opens quick capture.";

// One start of the helper's hot key, and what it answered.
struct Start {
    Platform::ManualExecutor& executor;
    int presses = 0;
    std::vector<std::string> bound;
    std::optional<HotKey::NotRegistered> failed;
    std::unique_ptr<HotKey> hotKey;

    Start(Platform::ManualExecutor& executor, const Env& environment) : executor(executor) {
        HotKey::Answers answers;
        answers.pressed = [this] { ++presses; };
        answers.bound = [this](std::string trigger) { bound.push_back(std::move(trigger)); };
        answers.failed = [this](HotKey::NotRegistered refused) { failed = std::move(refused); };
        hotKey = HotKey::take(executor, std::move(answers), environment);
    }
    bool boundTimes(std::size_t count) {
        return executor.runUntil([&] { return bound.size() >= count || failed; }, patience) && bound.size() == count;
    }
    // Until a key comes after `failed` was cleared, or another failure.
    bool answeredAgain(std::size_t before) {
        return executor.runUntil([&] { return bound.size() > before || failed; }, patience);
    }
    bool pressedTimes(int count) {
        return executor.runUntil([&] { return presses >= count; }, patience) && presses == count;
    }
};

void press(const Keys& keys) {
    if (onX11()) {
        TestSupport::runToolOrThrow({"xdotool", "key", keys.x11});
        return;
    }
    std::vector<std::string> command{TAVO_FAKE_KEYS};
    command.insert(command.end(), keys.codes.begin(), keys.codes.end());
    TestSupport::runToolOrThrow(command);
}

// The addresses the portal asked xdg-open to open (the road's recorder).
std::string opened() {
    const char* record = std::getenv("TAVO_OPENED");
    return record ? Platform::readWholeFile(record, Platform::FollowLinks::no, 1 << 20).value_or("") : "no record";
}

std::string kglobalaccel(const std::vector<std::string>& call) {
    std::vector<std::string> command{"gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path"};
    command.insert(command.end(), call.begin(), call.end());
    return TestSupport::runToolOrThrow(command);
}

// kglobalaccel's ids of our shortcut (component, action and their names),
// looked for in every component: the portal names ours.
std::vector<std::string> shortcutIds() {
    const auto components = kglobalaccel({"/kglobalaccel", "--method", "org.kde.KGlobalAccel.allComponents"});
    const std::regex path("'/component/([A-Za-z0-9_]+)'");
    const std::regex ours(R"(\['([^']*)', 'quick-capture', '([^']*)', '([^']*)'\])");
    for (std::sregex_iterator at(components.begin(), components.end(), path), end; at != end; ++at) {
        const auto actions = kglobalaccel(
            {"/kglobalaccel", "--method", "org.kde.KGlobalAccel.allActionsForComponent", "['" + (*at)[1].str() + "']"});
        std::smatch found;
        if (std::regex_search(actions, found, ours)) return {found[1], "quick-capture", found[2], found[3]};
    }
    return {};
}

std::string bus(const std::vector<std::string>& call) {
    std::vector<std::string> command{
        "gdbus",   "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method"};
    command.insert(command.end(), call.begin(), call.end());
    return TestSupport::runToolOrThrow(command);
}

bool owned(const char* name) { return bus({"org.freedesktop.DBus.NameHasOwner", name}) == "(true,)\n"; }

// Waits on a state of the bus that no signal of ours reports.
bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ends the program that owns `name`, as a crash or a log-out of it would.
void end(const char* name) {
    const auto answer = bus({"org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    std::smatch pid;
    ASSERT_TRUE(std::regex_search(answer, pid, std::regex(R"(uint32 (\d+))"))) << answer;
    ASSERT_EQ(::kill(std::stoi(pid[1]), SIGTERM), 0);
    ASSERT_TRUE(until([&] { return !owned(name); })) << name << " did not end";
}

// Whether the bus may start `name` (the road's service folder holds its file).
void activatable(const char* name, bool yes) {
    const std::filesystem::path services = std::filesystem::path(std::getenv("TAVO_ROAD")) / "services";
    const auto file = services / (std::string(name) + ".service");
    const auto hidden = services / (std::string(name) + ".hidden");
    std::filesystem::rename(yes ? hidden : file, yes ? file : hidden);
    bus({"org.freedesktop.DBus.ReloadConfig"});
}

void startService(const char* name) { bus({"org.freedesktop.DBus.StartServiceByName", name, "0"}); }

void setKeys(const std::string& keys) {
    const auto ids = shortcutIds();
    ASSERT_EQ(ids.size(), 4u) << "kglobalaccel holds no quick-capture shortcut";
    kglobalaccel({"/kglobalaccel", "--method", "org.kde.KGlobalAccel.setForeignShortcut",
                  "['" + ids[0] + "', '" + ids[1] + "', '" + ids[2] + "', '" + ids[3] + "']", keys});
}

class PlasmaRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TAVO_PLASMA_ROAD") == nullptr) GTEST_SKIP() << "needs scripts/extra/plasma-hotkey.sh";
    }
    Platform::ManualExecutor executor;
    const Env environment = Platform::processEnvironment();
    TestSupport::TemporaryFolder folder;

    // On X11: whether Ctrl+Alt+Super+N is free on the display (nobody, the
    // helper included, grabs it), as a helper without the portal finds it.
    bool displayKeyFree() {
        Env noPortal = environment;
        noPortal.erase("DBUS_SESSION_BUS_ADDRESS");
        noPortal.erase("XDG_RUNTIME_DIR");
        noPortal["XDG_CONFIG_HOME"] = (folder / "probe").string();
        Start probe(executor, noPortal);
        EXPECT_TRUE(probe.answeredAgain(0));
        return probe.bound == std::vector<std::string>{HotKey::keys};
    }
};

// The real Plasma 5.27 stack: a headless KWin (kglobalaccel inside), with
// xdg-desktop-portal and xdg-desktop-portal-kde started by D-Bus activation
// on a private bus, as scripts/extra/plasma-hotkey.sh sets it up. Each start
// of the hot key is a start of the helper.
// The tests below run in this order on one desktop, each from where the
// one before left it.
TEST_F(PlasmaRoad, BindsPressesKeepsItsKeyAcrossStartsAndFollowsAChange) {
    {
        SCOPED_TRACE("first start");
        Start start(executor, environment);
        ASSERT_TRUE(start.boundTimes(1)) << (start.failed ? start.failed->reason : "no answer");
        EXPECT_EQ(start.bound.front(), "Meta+Ctrl+Alt+N");
        press(ctrlAltSuperN);
        EXPECT_TRUE(start.pressedTimes(1));
    }
    {
        SCOPED_TRACE("second start");
        Start start(executor, environment);
        ASSERT_TRUE(start.boundTimes(1)) << (start.failed ? start.failed->reason : "no answer");
        EXPECT_EQ(start.bound.front(), "Meta+Ctrl+Alt+N");
        press(ctrlAltSuperN);
        EXPECT_TRUE(start.pressedTimes(1));
        EXPECT_EQ(opened(), "") << "no start opens the desktop's shortcut settings";

        SCOPED_TRACE("the person changes the key");
        setKeys("[" + std::to_string(metaShiftQ) + "]");
        ASSERT_TRUE(start.boundTimes(2));
        EXPECT_EQ(start.bound.back(), "Meta+Shift+Q");
        press(superShiftQ);
        EXPECT_TRUE(start.pressedTimes(2));
    }
    {
        SCOPED_TRACE("a start after the change");
        Start start(executor, environment);
        ASSERT_TRUE(start.boundTimes(1)) << (start.failed ? start.failed->reason : "no answer");
        EXPECT_EQ(start.bound.front(), "Meta+Shift+Q");
        press(superShiftQ);
        EXPECT_TRUE(start.pressedTimes(1));
        EXPECT_EQ(opened(), "");
    }
}

// The person takes the key away in System Settings: the hot key is off,
// and stays off at the next start, with nothing opened; a key they give
// again works.
TEST_F(PlasmaRoad, AKeyThePersonTookAwayStaysAwayAtTheNextStart) {
    {
        Start start(executor, environment);
        ASSERT_TRUE(start.boundTimes(1)) << (start.failed ? start.failed->reason : "no answer");
        setKeys("@ai []");
        ASSERT_TRUE(executor.runUntil([&] { return start.failed.has_value(); }, patience));
        EXPECT_EQ(start.failed->refusal, HotKey::Refusal::removed);
        EXPECT_EQ(start.failed->reason, plasmaRemoved);
    }
    {
        SCOPED_TRACE("the next start");
        Start start(executor, environment);
        ASSERT_TRUE(start.answeredAgain(0));
        EXPECT_TRUE(start.bound.empty());
        ASSERT_TRUE(start.failed);
        EXPECT_EQ(start.failed->refusal, HotKey::Refusal::removed);
        EXPECT_EQ(opened(), "") << "the shortcut settings are not opened";
        if (onX11()) {
            EXPECT_TRUE(displayKeyFree()) << "the removed key is not grabbed on the display";
        }

        SCOPED_TRACE("the person gives it a key again");
        start.failed.reset();
        setKeys("[" + std::to_string(metaCtrlAltN) + "]");
        ASSERT_TRUE(start.answeredAgain(0));
        ASSERT_EQ(start.bound, std::vector<std::string>{"Meta+Ctrl+Alt+N"});
        press(ctrlAltSuperN);
        EXPECT_TRUE(start.pressedTimes(1));
    }
}

// The portal ends while the helper runs, and a helper starts before it is
// back (as at a slow login): both take the key when the portal comes.
TEST_F(PlasmaRoad, APortalThatEndsOrComesLateGivesItsKeyWhenItComes) {
    Start running(executor, environment);
    ASSERT_TRUE(running.boundTimes(1)) << (running.failed ? running.failed->reason : "no answer");
    activatable(frontend, false);
    end(frontend);
    ASSERT_TRUE(executor.runUntil([&] { return running.failed.has_value(); }, patience));

    Start late(executor, environment);
    ASSERT_TRUE(late.answeredAgain(0));
    ASSERT_TRUE(late.failed);
    // On X11 kglobalaccel holds the key (for the helper's own shortcut), so
    // the display's grab finds it taken.
    EXPECT_EQ(late.failed->refusal, onX11() ? HotKey::Refusal::taken : HotKey::Refusal::unavailable);

    running.failed.reset();
    late.failed.reset();
    activatable(frontend, true);
    startService(frontend);
    ASSERT_TRUE(running.boundTimes(2)) << (running.failed ? running.failed->reason : "no answer");
    ASSERT_TRUE(late.boundTimes(1)) << (late.failed ? late.failed->reason : "no answer");
    EXPECT_EQ(late.bound.back(), "Meta+Ctrl+Alt+N");
    press(ctrlAltSuperN);
    EXPECT_TRUE(running.pressedTimes(1));
    EXPECT_TRUE(late.pressedTimes(1));
    EXPECT_EQ(opened(), "");
}

// The KDE half of the portal ends and is started again: the portal keeps
// the session it handed to the old one and says nothing.
TEST_F(PlasmaRoad, ABackendThatStartsAgainGetsANewSession) {
    Start start(executor, environment);
    ASSERT_TRUE(start.boundTimes(1)) << (start.failed ? start.failed->reason : "no answer");
    end(backend);
    startService(backend);
    ASSERT_TRUE(start.boundTimes(2)) << (start.failed ? start.failed->reason : "no answer");
    press(ctrlAltSuperN);
    EXPECT_TRUE(start.pressedTimes(1));
    EXPECT_EQ(opened(), "");
}

}  // namespace
