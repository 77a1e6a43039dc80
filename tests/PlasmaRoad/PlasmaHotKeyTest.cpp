#include "Platform/Async/ManualExecutor.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/HotKey/HotKey.h"
#include "tests/Support/RunTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace {

using Platform::HotKey;
using Env = std::map<std::string, std::string>;

// The real stack answers in its own time: starting the portal and its
// backend by activation takes seconds on a busy machine.
constexpr std::chrono::seconds patience{60};

// Linux input key codes, as KWin's fake input takes them.
const std::vector<std::string> ctrlAltSuperN{"29", "56", "125", "49"};
const std::vector<std::string> superShiftQ{"125", "42", "16"};
// Meta+Shift+Q as kglobalaccel's D-Bus interface takes a key (Qt's key code).
constexpr int metaShiftQ = 0x10000000 | 0x02000000 | 0x51;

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
    bool pressedTimes(int count) {
        return executor.runUntil([&] { return presses >= count; }, patience) && presses == count;
    }
};

void press(const std::vector<std::string>& keys) {
    std::vector<std::string> command{TAVO_FAKE_KEYS};
    command.insert(command.end(), keys.begin(), keys.end());
    TestSupport::runToolOrThrow(command);
}

// The addresses the portal asked xdg-open to open (the road's recorder).
std::string opened() {
    const char* record = std::getenv("TAVO_OPENED");
    return record ? Platform::readWholeFile(record).value_or("") : "no record";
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

// The real Plasma 5.27 stack: a headless KWin (kglobalaccel inside), with
// xdg-desktop-portal and xdg-desktop-portal-kde started by D-Bus activation
// on a private bus, as scripts/extra/plasma-hotkey.sh sets it up. Each start
// of the hot key is a start of the helper.
TEST(PlasmaHotKey, BindsPressesKeepsItsKeyAcrossStartsAndFollowsAChange) {
    if (std::getenv("TAVO_PLASMA_ROAD") == nullptr) GTEST_SKIP() << "needs scripts/extra/plasma-hotkey.sh";
    Platform::ManualExecutor executor;
    const Env environment = Platform::processEnvironment();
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
        const auto ids = shortcutIds();
        ASSERT_EQ(ids.size(), 4u) << "kglobalaccel holds no quick-capture shortcut";
        kglobalaccel({"/kglobalaccel", "--method", "org.kde.KGlobalAccel.setForeignShortcut",
                      "['" + ids[0] + "', '" + ids[1] + "', '" + ids[2] + "', '" + ids[3] + "']",
                      "[" + std::to_string(metaShiftQ) + "]"});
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

}  // namespace
