/*
 * Checks a permission watch with time, system and app all in the test's hands. The fixture hands
 * the watch a manual executor, a reader that returns the member `state`, a callback that appends
 * to `reports`, and the activation source. A test starts the watch, changes `state`, then advances
 * the executor or activates, and compares what was read with what was reported. An activation is
 * followed by a run of the executor before its effect is checked, because the watch handles it
 * there.
 */
#include "Platform/Async/ManualExecutor.h"
#include "tavo_helper/Permissions/PermissionWatch.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace tavo_helper {
namespace {

using namespace std::chrono_literals;
using State = PermissionState;

// Tells of activations as the app would, to whoever listens.
struct Activations {
    // Only the change counts, not the number: raising it by one gives listeners a new value at
    // each activation.
    Platform::Observable<int> count{0};
    // The function captures `this`, so it must not be called after the `Activations` is gone. What
    // `subscribe` returns goes to the caller, which decides how long it listens.
    ActivationSource source() {
        return [this](std::function<void()> listener) {
            return count.subscribe([listener = std::move(listener)](const int&) { listener(); });
        };
    }
    void activate() { count.set(count.get() + 1); }
};

class PermissionWatchTest : public ::testing::Test {
protected:
    std::unique_ptr<PermissionWatch> makeWatch(Permission permission = Permission::microphone) {
        return std::make_unique<PermissionWatch>(
            executor, permission,
            [this](Permission) {
                ++reads;
                return state;
            },
            [this](State s) { reports.push_back(s); }, activations.source());
    }

    Platform::ManualExecutor executor;
    Activations activations;
    // An empty optional stands for a reading that could not tell the state.
    std::optional<State> state = State::denied;
    int reads = 0;
    std::vector<State> reports;
};

TEST_F(PermissionWatchTest, ReportsAGrantOnceWithinASecondOrAtActivation) {
    TestSupport::LogCapture log;
    auto watch = makeWatch();
    watch->start();
    EXPECT_EQ(watch->last(), State::denied);
    executor.advance(5s);
    EXPECT_TRUE(reports.empty()) << "the first reading and no change are not reported";
    EXPECT_EQ(reads, 6) << "one at start, then one a second";

    state = State::granted;
    // The change comes just after the poll at 5 s, so the next one is due at 6 s: nothing at 5.999
    // s, the report one millisecond later.
    executor.advance(999ms);
    EXPECT_TRUE(reports.empty());
    executor.advance(1ms);
    EXPECT_EQ(reports, std::vector<State>{State::granted});
    executor.advance(3s);
    activations.activate();
    executor.runReady();
    EXPECT_EQ(reports, std::vector<State>{State::granted});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"permission: microphone now granted"});

    // At activation, without waiting for the poll.
    state = State::denied;
    activations.activate();
    executor.runReady();
    EXPECT_EQ(reports, (std::vector<State>{State::granted, State::denied}));
}

TEST_F(PermissionWatchTest, AbsentReadingsAreNoNews) {
    state = State::notAsked;
    auto watch = makeWatch(Permission::notesAutomation);
    watch->start();
    // Five polls follow the `notAsked` read at start. The second `denied` is compared with the
    // first one across the empty reading between them, so only two reports come out of five
    // readings.
    for (std::optional<State> next :
         {std::optional(State::denied), std::optional<State>(), std::optional(State::denied), std::optional<State>(),
          std::optional(State::granted)}) {
        state = next;
        executor.advance(1s);
    }
    EXPECT_EQ(reports, (std::vector<State>{State::denied, State::granted}));
    EXPECT_EQ(watch->last(), State::granted);

    // A watch that starts on no state reports the first known one.
    state = std::nullopt;
    reports.clear();
    // Starting again reads afresh and forgets `granted` from the run before; were it kept, the
    // `granted` below would be no change and go unreported.
    watch->start();
    EXPECT_EQ(watch->last(), std::nullopt);
    executor.advance(3s);
    state = State::granted;
    executor.advance(1s);
    EXPECT_EQ(reports, std::vector<State>{State::granted});
}

TEST_F(PermissionWatchTest, StartingTwiceLeavesOnePollAndOneObserver) {
    auto watch = makeWatch();
    watch->start();
    watch->start();
    EXPECT_EQ(executor.pendingTimers(), 1u);
    // Counts from here, so the readings made by the two starts do not blur the one poll expected.
    reads = 0;
    executor.advance(1s);
    EXPECT_EQ(reads, 1);
    activations.activate();
    executor.runReady();
    EXPECT_EQ(reads, 2) << "one observer";
}

TEST_F(PermissionWatchTest, NothingAfterStopOrDrop) {
    auto watch = makeWatch();
    watch->start();
    watch->stop();
    EXPECT_FALSE(watch->watching());
    EXPECT_EQ(executor.pendingTimers(), 0u);
    // The state must differ from the last reading, or a poll or observer left behind would have
    // nothing to report and the test would pass for the wrong reason.
    state = State::granted;
    activations.activate();
    executor.advance(5s);
    EXPECT_TRUE(reports.empty());

    // Dropped without a stop, with an activation already queued.
    state = State::denied;
    watch->start();
    state = State::granted;
    activations.activate();
    watch.reset();
    executor.advance(5s);
    EXPECT_TRUE(reports.empty());
}

TEST_F(PermissionWatchTest, TheReportMayDropItsOwnWatch) {
    // Declared before it is filled because the report callback captures it by reference and resets
    // it. The watch is thus destroyed while its own poll is still calling out, and must not touch
    // its members once the callback returns.
    std::unique_ptr<PermissionWatch> watch;
    watch = std::make_unique<PermissionWatch>(
        executor, Permission::fullDiskAccess, [this](Permission) { return state; },
        [&](State s) {
            reports.push_back(s);
            watch.reset();
        },
        activations.source());
    watch->start();
    state = State::granted;
    executor.advance(1s);
    EXPECT_EQ(watch, nullptr);
    activations.activate();
    executor.advance(5s);
    EXPECT_EQ(reports, std::vector<State>{State::granted});
}

}  // namespace
}  // namespace tavo_helper
