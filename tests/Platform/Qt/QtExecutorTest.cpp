/*
 * Checks the executor that runs jobs and timers on Qt's main thread: their order, cancelling,
 * delays, coroutine sleeps, and what happens to jobs that throw or outlive it. Queued work runs
 * only when the event loop turns, so tests queue first, turn the loop with waitUntil and then
 * compare what ran.
 */
#include "Platform/Async/Async.h"
#include "Platform/Qt/QtExecutor.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/Qt/EventWait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using namespace std::chrono_literals;
using TestSupport::waitUntil;

TEST(QtExecutor, RunsPostsInOrderAndTimersByDueTimeOnTheGuiThread) {
    QtExecutor executor;
    std::vector<std::string> ran;
    bool onGuiThread = true;
    const auto note = [&](std::string name) {
        return [&, name] {
            onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            ran.push_back(name);
        };
    };
    // The later timer is set first, so running timers in the order they were added would fail the
    // test.
    executor.runAfter(60ms, note("t60"));
    executor.runAfter(20ms, note("t20"));
    executor.post(note("p1"));
    executor.post(note("p2"));
    // Joining before the wait makes sure p3 is queued after p1 and p2, so its place is certain
    // although another thread posts it.
    std::jthread([&] { executor.post(note("p3")); }).join();
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"p1", "p2", "p3", "t20", "t60"}));
    EXPECT_TRUE(onGuiThread);
}

TEST(QtExecutor, CancelledTimersNeverRunAndFiredOnesCannotBeCancelled) {
    QtExecutor executor;
    bool cancelledRan = false;
    bool firedRan = false;
    const auto cancelled = executor.runAfter(10ms, [&] { cancelledRan = true; });
    // Adding the largest duration to the present time would overflow, so the executor has to cope
    // with it and still keep the timer cancellable.
    const auto never = executor.runAfter(Executor::Clock::duration::max(), [] {});
    const auto fired = executor.runAfter(30ms, [&] { firedRan = true; });
    EXPECT_TRUE(executor.cancelTimer(cancelled));
    EXPECT_FALSE(executor.cancelTimer(cancelled));
    // The cancelled timer was due at 10 ms, so when the 30 ms one has fired it would have run
    // already.
    ASSERT_TRUE(waitUntil([&] { return firedRan; }));
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(executor.cancelTimer(fired));
    EXPECT_TRUE(executor.cancelTimer(never));
}

TEST(QtExecutor, TimersWaitTheirDelay) {
    QtExecutor executor;
    const auto start = executor.now();
    // The clock's epoch stands for "not run yet".
    Executor::Clock::time_point ranAt{};
    executor.runAfter(50ms, [&] { ranAt = executor.now(); });
    ASSERT_TRUE(waitUntil([&] { return ranAt != Executor::Clock::time_point{}; }));
    EXPECT_GE(ranAt - start, 50ms);
}

TEST(QtExecutor, QueuedJobsGoUnrunWithTheExecutor) {
    bool ran = false;
    {
        QtExecutor executor;
        executor.post([&] { ran = true; });
    }
    bool later = false;
    // A second executor's job shows that the loop has turned since, so a job left over from the
    // first had its chance to run.
    QtExecutor next;
    next.post([&] { later = true; });
    ASSERT_TRUE(waitUntil([&] { return later; }));
    EXPECT_FALSE(ran);
}

TEST(QtExecutor, RunsTasksWithSleeps) {
    QtExecutor executor;
    std::optional<int> result;
    auto handle = spawn(executor, [&]() -> Task<void> {
        co_await sleepFor(10ms);
        result = 42;
    });
    ASSERT_TRUE(waitUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(result, 42);
}

TEST(QtExecutor, AFailingJobIsLoggedAndTheLoopGoesOn) {
    TestSupport::LogCapture log;
    QtExecutor executor;
    bool after = false;
    executor.post([] { throw std::runtime_error("the job broke"); });
    executor.runAfter(1ms, [] { throw std::runtime_error("the timer broke"); });
    // Due after both failures, so its run shows that neither a throwing job nor a throwing timer
    // stops the loop.
    executor.runAfter(5ms, [&] { after = true; });
    ASSERT_TRUE(waitUntil([&] { return after; }));
    EXPECT_TRUE(log.contains("main-thread job: the job broke"));
    EXPECT_TRUE(log.contains("main-thread job: the timer broke"));
}
