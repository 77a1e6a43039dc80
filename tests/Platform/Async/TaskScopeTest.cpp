/*
 * Checks how a TaskScope ends the tasks spawned in it, then how empty tasks fail and how a
 * completion hands over its value. Tasks run on a ManualExecutor, so each test brings them to a
 * chosen point with runReady or advance before it closes, cancels or drops the scope. That point
 * decides the outcome: a task that is already suspended is cancelled and run to its end, while one
 * that never started is dropped. Handles declared outside the scope let the results be read after
 * its destructor.
 */
#include "Platform/Async/Async.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Platform;
using namespace std::chrono_literals;

namespace {

// Marks when the frame that holds it is destroyed.
struct FrameGuard {
    bool* destroyed;
    ~FrameGuard() { *destroyed = true; }
};

}  // namespace

TEST(TaskScopeTest, ClosingCancelsEveryWaitAndRunsTheTasksToTheirEndAtOnce) {
    ManualExecutor executor;
    std::vector<std::string> events;
    // Nothing resolves this, so the task waiting on it can end by cancellation alone.
    Completion<int> never;
    JoinHandle<int> sleeper, waiter;
    JoinHandle<void> joiner;
    {
        TaskScope scope(executor);
        sleeper = scope.spawn([&]() -> Task<int> {
            try {
                co_await sleepFor(600s);
            } catch (const Cancelled&) {
                events.push_back("sleep cancelled");
                // Follow-up work spawned while closing never starts.
                scope.launch([&]() -> Task<void> {
                    events.push_back("follow-up ran");
                    co_return;
                });
                // Having caught Cancelled, the task ends with a value of its own, so its handle
                // gives 1 where the other two throw.
                co_return 1;
            }
            co_return 0;
        });
        waiter = scope.spawn([&]() -> Task<int> { co_return co_await never.wait(); });
        joiner = scope.spawn([&]() -> Task<void> {
            try {
                co_await sleeper.join();
            } catch (const Cancelled&) {
                events.push_back("join cancelled");
                // Rethrown so that the handle reports Cancelled; swallowing it here would let the
                // task end normally.
                throw;
            }
        });
        // Brings all three tasks to their waits. Without this they would not have started, and
        // closing would drop them without any event.
        executor.runReady();
        EXPECT_EQ(scope.activeCount(), 3u);
        // The sleep alone holds a timer; waiting on a completion or a join needs none.
        EXPECT_EQ(executor.pendingTimers(), 1u);
    }
    // All of it happened inside the scope's destructor, not on later turns.
    EXPECT_EQ(events, (std::vector<std::string>{"sleep cancelled", "join cancelled"}));
    EXPECT_EQ(sleeper.result(), 1);
    EXPECT_THROW(waiter.result(), Cancelled);
    EXPECT_THROW(joiner.result(), Cancelled);
    EXPECT_EQ(executor.pendingTimers(), 0u);
    executor.runReady();  // the resumptions queued by the cancellation find nothing to run
    EXPECT_EQ(events.size(), 2u);
}

TEST(TaskScopeTest, EndedTasksLeaveTheScopeAndItsWorkRunsOnTheExecutor) {
    ManualExecutor executor;
    TaskScope scope(executor);
    int ran = 0;
    for (int i = 0; i < 40; ++i)
        scope.launch([&]() -> Task<void> {
            ++ran;
            co_return;
        });
    auto slow = scope.spawn([]() -> Task<int> {
        co_await sleepFor(1s);
        co_return 7;
    });
    EXPECT_EQ(ran, 0);  // never inline
    executor.runReady();
    EXPECT_EQ(ran, 40);
    // Of 41 tasks the 40 launched ones have ended, leaving the sleeper.
    EXPECT_EQ(scope.activeCount(), 1u);
    scope.cancelAll();
    // Unlike closing the scope, cancelAll is followed by a turn of the executor here, in which the
    // cancelled task ends.
    executor.runReady();
    EXPECT_THROW(slow.result(), Cancelled);
    EXPECT_EQ(scope.activeCount(), 0u);
}

TEST(TaskScopeTest, ATaskThatNeverStartedIsDroppedUnrun) {
    ManualExecutor executor;
    bool ran = false;
    bool frameDestroyed = false;
    JoinHandle<void> handle;
    {
        TaskScope scope(executor);
        // The lambda is called on the spot and is gone before its coroutine could run, so it
        // captures nothing: what the body needs comes in as parameters, which live in the frame.
        handle = scope.spawn([](bool* ran, FrameGuard) -> Task<void> {
            *ran = true;
            co_return;
        }(&ran, FrameGuard{&frameDestroyed}));
    }
    EXPECT_TRUE(frameDestroyed);
    EXPECT_TRUE(handle.isAbandoned());
    executor.runReady();  // its queued start finds nothing
    EXPECT_FALSE(ran);
}

TEST(TaskScopeTest, ClosingWaitsForOffloadedWorkThatUsesTheTasksFrame) {
    ManualExecutor executor;
    std::vector<std::string> events;
    bool workStarted = false;
    std::mutex mutex;
    // The _any variant is needed because its wait accepts a stop token.
    std::condition_variable_any changed;
    JoinHandle<void> handle;
    {
        TaskScope scope(executor);
        handle = scope.spawn([&]() -> Task<void> {
            std::string local = "frame";
            const auto stop = co_await currentStopToken();
            // The work borrows a local of the suspended frame by reference, so closing must not
            // destroy that frame before the work has returned.
            co_await offload([&] {
                std::unique_lock lock(mutex);
                workStarted = true;
                changed.notify_all();
                // Runs until the scope cancels the task, then uses the frame.
                changed.wait(lock, stop, [] { return false; });
                local += " still here";
            });
            events.push_back(local);
            // The offload returned normally although the task was cancelled, so the local could be
            // recorded first; the cancellation comes out here.
            co_await checkCancellation();
            events.push_back("not cancelled");
        });
        executor.runReady();
        // Declared after the scope and so released before the scope's destructor runs. The work
        // needs this mutex to come back from its wait, and closing waits for the work.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return workStarted; });
    }
    EXPECT_EQ(events, (std::vector<std::string>{"frame still here"}));
    EXPECT_THROW(handle.result(), Cancelled);
}

TEST(TaskScopeTest, ATaskMayEndItsOwnScope) {
    ManualExecutor executor;
    auto scope = std::make_unique<TaskScope>(executor);
    bool after = false;
    auto handle = scope->spawn([&]() -> Task<int> {
        co_await sleepFor(1s);
        // The destructor runs inside a task of this very scope, so it cannot wait for that task to
        // end, and the frame has to last until co_return.
        scope.reset();  // its owner goes while the task runs
        after = true;
        co_return 3;
    });
    // Nothing has run yet, so this one call both starts the task at time 0 and wakes it at 1s.
    executor.advance(1s);
    EXPECT_TRUE(after);
    EXPECT_EQ(handle.result(), 3);
}

TEST(TaskTest, AwaitingOrSpawningAnEmptyTaskFailsSayingSo) {
    ManualExecutor executor;
    auto awaited = spawn(executor, []() -> Task<int> { co_return co_await Task<int>{}; });
    // The failure is kept for result() instead of being thrown by spawn.
    auto spawned = spawn(executor, Task<void>{});
    executor.runReady();
    for (auto* what : {"awaited", "spawned"}) {
        SCOPED_TRACE(what);
        try {
            if (std::string(what) == "awaited")
                awaited.result();
            else
                spawned.result();
            ADD_FAILURE() << "no failure";
        } catch (const EmptyTask& error) {
            EXPECT_STREQ(error.what(), "awaited an empty task: it holds no coroutine (default-made or moved from)");
        }
    }
}

TEST(CompletionTest, ResolvingAndLettingGoMovesTheValueToItsOneWaiter) {
    ManualExecutor executor;
    // Counts its copies.
    struct Counted {
        int* copies;
        explicit Counted(int* copies) : copies(copies) {}
        Counted(const Counted& other) : copies(other.copies) { ++*copies; }
        Counted(Counted&&) noexcept = default;
        Counted& operator=(const Counted&) = default;
        Counted& operator=(Counted&&) noexcept = default;
    };
    int copies = 0;
    Completion<Counted> one, two;
    auto alone = spawn(executor, [&]() -> Task<void> { co_await one.wait(); });
    auto first = spawn(executor, [&]() -> Task<void> { co_await two.wait(); });
    auto second = spawn(executor, [&]() -> Task<void> { co_await two.wait(); });
    executor.runReady();
    // Resolving through an rvalue gives the completion up, so its value can be moved to the single
    // waiter; the zero copies below depend on that.
    EXPECT_TRUE(std::move(one).resolve(Counted(&copies)));
    executor.runReady();
    EXPECT_TRUE(alone.isDone());
    EXPECT_EQ(copies, 0);
    // Two waiters: each gets the value.
    EXPECT_TRUE(std::move(two).resolve(Counted(&copies)));
    executor.runReady();
    EXPECT_TRUE(first.isDone() && second.isDone());
}
