#include "Platform/Async/ManualExecutor.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/HotKey/HotKey.h"
#include "tests/Support/RunTool.h"

#include <gtest/gtest.h>

namespace {

using Platform::HotKey;

class HotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TAVO_XVFB") == nullptr) GTEST_SKIP() << "needs scripts/with-xvfb";
    }
    std::map<std::string, std::string> environment = Platform::processEnvironment();
    Platform::ManualExecutor executor;
    int presses = 0;

    std::unique_ptr<HotKey> grab() {
        auto made = HotKey::grab(
            executor, [this] { ++presses; }, environment);
        if (auto* refused = std::get_if<HotKey::NotRegistered>(&made)) {
            ADD_FAILURE() << refused->reason;
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<HotKey>>(made));
    }
    void press(const std::string& keys) { TestSupport::runToolOrThrow({"xdotool", "key", keys}); }
    void waitForPresses(int count) {
        EXPECT_TRUE(executor.runUntil([&] { return presses >= count; }, std::chrono::milliseconds(10000)));
        EXPECT_EQ(presses, count);
    }
};

TEST_F(HotKeyTest, EachPressRunsTheActionOnce) {
    auto hotKey = grab();
    ASSERT_TRUE(hotKey);
    press("ctrl+alt+super+n");
    waitForPresses(1);
    press("ctrl+alt+super+n");
    waitForPresses(2);
    // Other combinations are not ours.
    press("ctrl+alt+n");
    press("super+n");
    press("ctrl+alt+super+n");
    waitForPresses(3);
}

TEST_F(HotKeyTest, LockKeysDoNotStopIt) {
    auto hotKey = grab();
    ASSERT_TRUE(hotKey);
    press("Caps_Lock");
    press("ctrl+alt+super+n");
    waitForPresses(1);
    press("Caps_Lock");
    press("Num_Lock");
    press("ctrl+alt+super+n");
    waitForPresses(2);
    press("Num_Lock");
}

TEST_F(HotKeyTest, ATakenShortcutIsReportedAndFreedWithItsHolder) {
    auto holder = grab();
    ASSERT_TRUE(holder);
    auto second = HotKey::grab(
        executor, [] {}, environment);
    ASSERT_TRUE(std::holds_alternative<HotKey::NotRegistered>(second));
    EXPECT_EQ(std::get<HotKey::NotRegistered>(second).refusal, HotKey::Refusal::taken);
    EXPECT_EQ(std::get<HotKey::NotRegistered>(second).reason,
              "the shortcut Ctrl+Alt+Super+N is taken by another program.");
    holder.reset();
    auto third = grab();
    EXPECT_TRUE(third) << "the holder let go when it went away";
}

TEST(HotKeyWithoutX, WaylandAndNoDisplayAreUnavailable) {
    Platform::ManualExecutor executor;
    using Env = std::map<std::string, std::string>;
    for (const Env& environment : {Env{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
                                   Env{{"WAYLAND_DISPLAY", "wayland-0"}}, Env{}, Env{{"DISPLAY", ":none"}}}) {
        auto made = HotKey::grab(
            executor, [] {}, environment);
        ASSERT_TRUE(std::holds_alternative<HotKey::NotRegistered>(made));
        EXPECT_EQ(std::get<HotKey::NotRegistered>(made).refusal, HotKey::Refusal::unavailable);
    }
    auto wayland = HotKey::grab(
        executor, [] {}, Env{{"XDG_SESSION_TYPE", "wayland"}});
    EXPECT_EQ(std::get<HotKey::NotRegistered>(wayland).reason,
              "global shortcuts are not available under Wayland, so tavo helper cannot take Ctrl+Alt+Super+N here.");
}

}  // namespace
