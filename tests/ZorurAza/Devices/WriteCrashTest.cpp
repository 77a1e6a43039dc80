// Writes killed at every fsync and rename: each file is the old one or the
// new one, never a part.
#include "Platform/Process/RunProcess.h"
#include "ZorurAza/Devices/RelayInbox.h"
#include "ZorurAza/Devices/SharedInbox.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

namespace {

using Check = std::function<void(const std::filesystem::path& folder, const std::string& step)>;

// Runs the write killed at each step in turn, before and after the call,
// until a run gets through; returns how many steps the write has.
int killAtEveryStep(const std::string& kind, const std::function<void(const std::filesystem::path&)>& prepare,
                    const Check& check) {
    // Set by each of the two passes, so the value returned is that of the last one, "after".
    int steps = 0;
    for (const char* when : {"before", "after"}) {
        for (int at = 1;; ++at) {
            // A new folder for each run, so what one kill leaves behind cannot reach the next.
            TestSupport::TemporaryFolder folder;
            prepare(folder.path());
            Platform::LaunchOptions options;
            options.executable = TAVO_WRITE_CRASH_CHILD;
            options.arguments = {kind, folder.path().string()};
            options.environment = {{"TAVO_CRASH_AT", std::to_string(at)}, {"TAVO_CRASH_WHEN", when}};
            auto result = Platform::runProcess(options);
            std::string step = kind + " killed " + when + " step " + std::to_string(at);
            // Checked before the exit status is looked at, so the run that gets through has its
            // result checked as well.
            check(folder.path(), step);
            if (result.status.succeeded()) {
                // The run that gets through asked for a step the write never reached. With three
                // calls, runs 1 to 3 are killed, run 4 succeeds and the count is 4 - 1 = 3.
                steps = at - 1;
                break;
            }
            // Any other end, such as the child's exit code 2 for an unknown kind, is a failure and
            // not a kill.
            EXPECT_TRUE(result.status.signalled && result.status.code == SIGKILL) << step << ": " << result.errors;
            // Without this bound a child that fails each time would keep the loop going for ever.
            if (at > 20) {
                ADD_FAILURE() << kind << " never got through";
                break;
            }
        }
    }
    return steps;
}

const std::string oldTrail = "{\"event\":\"one\"}\n{\"event\":\"two\"}\n";
// Must match what the child appends: event "new" with n 3 at 1700000000 seconds, which is the time
// shown here. Built from oldTrail, so it has to stay below it.
const std::string newTrail = oldTrail + "{\"at\":\"2023-11-14T22:13:20Z\",\"event\":\"new\",\"n\":3}\n";

TEST(WriteCrashTest, TheTrailIsOldOrNew) {
    auto steps = killAtEveryStep(
        "trail", [](const auto& folder) { TestSupport::writeFile(folder / "trail.jsonl", oldTrail); },
        [](const auto& folder, const std::string& step) {
            auto contents = TestSupport::readFile(folder / "trail.jsonl");
            EXPECT_TRUE(contents == oldTrail || contents == newTrail) << step << ": " << contents;
        });
    // The lower bound also proves that kills took place: if the child's counted calls were never
    // reached, the first run would succeed and the count would be 0.
    EXPECT_GE(steps, 3) << "flush, rename, flush of the folder";
}

TEST(WriteCrashTest, TheSharedInboxHoldsWholeItemsOnly) {
    auto steps = killAtEveryStep(
        "inbox",
        [](const auto& folder) {
            // The old item is dated at the epoch, well before the child's new one, so it must come
            // first in the list.
            ZorurAza::SharedInbox(folder / "Inbox").add("old item", std::nullopt, std::nullopt, Platform::SystemTime{});
        },
        [](const auto& folder, const std::string& step) {
            auto items = ZorurAza::SharedInbox(folder / "Inbox").items();
            // A failed ASSERT leaves only this lambda; the remaining steps still run.
            ASSERT_GE(items.size(), 1u) << step;
            EXPECT_EQ(items[0].text, "old item") << step;
            if (items.size() == 2) {
                EXPECT_EQ(items[1].text, "new item") << step;
            }
            EXPECT_LE(items.size(), 2u) << step;
            // Looks at the files directly, because items() passes over a broken file in silence. A
            // leftover under another ending is allowed, but half an item under .json is not.
            for (const auto& entry : std::filesystem::directory_iterator(folder / "Inbox")) {
                auto name = entry.path().filename().string();
                if (name.ends_with(".json")) {
                    EXPECT_TRUE(nlohmann::json::accept(TestSupport::readFile(entry.path()))) << step << " " << name;
                }
            }
        });
    EXPECT_GE(steps, 3);
}

TEST(WriteCrashTest, TheRelayAnswerIsOldOrNewAndNoLeftoverKeepsItReachable) {
    auto steps = killAtEveryStep(
        "relay",
        [](const auto& folder) {
            // The child puts its answer under the same id, c1, so the new text replaces this one.
            ZorurAza::RelayInbox(folder / "relay").put(ZorurAza::RelayMessage::transcript("c1", "old"));
        },
        [](const auto& folder, const std::string& step) {
            // A new object over the same folder, so the answer has to come from what is on disk.
            ZorurAza::RelayInbox reopened(folder / "relay");
            auto answer = reopened.answer("c1");
            ASSERT_TRUE(answer) << step;
            EXPECT_TRUE(answer->text() == "old" || answer->text() == "new") << step;
            // Once the only answer is removed the inbox must count as empty, whichever step the
            // child died at.
            reopened.remove("c1");
            EXPECT_TRUE(reopened.isEmpty()) << step << ": a killed write left something behind";
        });
    EXPECT_GE(steps, 3);
}

}  // namespace
