/*
 * Checks the coroutine layer piece by piece: executor order, tasks and their failures, sleeps,
 * completions, offloaded work, observables and the real-time run loop. Most tests spawn a task on
 * a ManualExecutor, whose clock moves when the test advances it, so a test can stop between two
 * steps and look at the state. Results and failures come back through the handle or through locals
 * captured by reference, which therefore have to outlive the task. Where another thread takes
 * part, runUntil serves the executor until the awaited state is reached.
 */
#include "Platform/Async/Async.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using namespace std::chrono_literals;

namespace {

Task<int> answer(int value) { co_return value; }

Task<int> failing() {
    throw std::runtime_error("inner failure");
    // Never reached, but it makes this function a coroutine: the throw is kept in the task and
    // comes out where the task is awaited. In a plain function it would leave at the call.
    co_return 0;
}

Task<int> sumOfChildren() {
    int a = co_await answer(20);
    // The second child is not created until the first has given its value; 20 + 22 makes the 42
    // expected from the spawned task.
    int b = co_await answer(22);
    co_return a + b;
}

// Marks when the frame that holds it is destroyed.
struct FrameGuard {
    // Points outside the frame, because the flag is read after the frame is gone.
    bool* destroyed;
    ~FrameGuard() { *destroyed = true; }
};

}  // namespace

TEST(ExecutorTest, PostedJobsRunInOrderAndTimersByDueTime) {
    ManualExecutor executor;
    std::vector<std::string> ran;
    // Scheduled before the 1s timers yet due after them, so the expected order cannot come from
    // scheduling order alone. The two timers due at the same time keep the order they were added
    // in.
    executor.runAfter(2s, [&] { ran.push_back("t2"); });
    executor.runAfter(1s, [&] { ran.push_back("t1a"); });
    executor.runAfter(1s, [&] { ran.push_back("t1b"); });
    const auto cancelled = executor.runAfter(1s, [&] { ran.push_back("never"); });
    executor.post([&] {
        ran.push_back("p1");
        // Posted by a running job, it goes behind p2, and the same runReady call still runs it.
        executor.post([&] { ran.push_back("p3"); });
    });
    executor.post([&] { ran.push_back("p2"); });
    EXPECT_TRUE(executor.cancelTimer(cancelled));
    // The timer is already gone, so a second cancel has nothing to remove and says so.
    EXPECT_FALSE(executor.cancelTimer(cancelled));
    // Runs posted jobs without moving the clock, so no timer fires yet.
    executor.runReady();
    EXPECT_EQ(ran, (std::vector<std::string>{"p1", "p2", "p3"}));
    // From 0 to 1.5s: both timers due at 1s fire, and the one due at 2s stays.
    executor.advance(1500ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"p1", "p2", "p3", "t1a", "t1b"}));
    EXPECT_EQ(executor.now().time_since_epoch(), 1500ms);
    executor.advance(10s);
    EXPECT_EQ(ran.back(), "t2");
    // A delay beyond the clock's range never comes due and does not overflow.
    executor.runAfter(Executor::Clock::duration::max(), [&] { ran.push_back("never"); });
    executor.advance(1000h);
    EXPECT_EQ(ran.back(), "t2");
}

TEST(TaskTest, SpawnStartsOnlyWhenTheExecutorRunsAndGivesResults) {
    ManualExecutor executor;
    bool started = false;
    // The lambda is handed over uncalled. Its coroutine reaches the captures through the closure,
    // which must therefore stay alive until the task ends.
    auto handle = spawn(executor, [&]() -> Task<int> {
        started = true;
        co_return co_await sumOfChildren();
    });
    EXPECT_FALSE(started);
    EXPECT_FALSE(handle.isDone());
    executor.runReady();
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.result(), 42);
}

TEST(TaskTest, ExceptionsTravelThroughAwaitsAndJoins) {
    ManualExecutor executor;
    // Spawned first and so run first: by the time the other task joins it, it has already failed,
    // and the join delivers a stored failure.
    auto inner = spawn(executor, failing());
    auto outer = spawn(executor, [&]() -> Task<std::string> {
        std::string seen;
        try {
            co_await failing();
        } catch (const std::runtime_error& error) {
            seen = error.what();  // caught from a child task
        }
        try {
            co_await inner.join();
        } catch (const std::runtime_error& again) {
            seen += std::string("/") + again.what();  // and from a joined one
        }
        co_return seen;
    });
    executor.runReady();
    EXPECT_EQ(outer.result(), "inner failure/inner failure");
    // The join did not use the failure up; the handle throws it again.
    EXPECT_THROW(inner.result(), std::runtime_error);
}

TEST(TaskTest, SleepEndsAtItsTimeOrAtOnceWhenCancelled) {
    ManualExecutor executor;
    std::vector<std::string> events;
    // The name and the delay are taken by value because the body runs after the call has returned,
    // when references to the caller's temporaries would dangle.
    auto sleeper = [&](std::string name, Executor::Clock::duration delay) -> Task<void> {
        try {
            co_await sleepFor(delay);
            events.push_back(name + " woke");
        } catch (const Cancelled&) {
            events.push_back(name + " cancelled");
        }
    };
    auto shortSleep = spawn(executor, [&, sleeper] { return sleeper("short", 5s); });
    auto longSleep = spawn(executor, [&, sleeper] { return sleeper("long", 600s); });
    executor.runReady();
    EXPECT_EQ(executor.pendingTimers(), 2u);
    // The clock has not moved, so the event that follows can come from the cancellation alone.
    longSleep.cancel();
    executor.runReady();
    EXPECT_EQ(events, (std::vector<std::string>{"long cancelled"}));
    EXPECT_EQ(executor.pendingTimers(), 1u);  // the cancelled sleep left no timer
    // Stops 1ms short of the 5s sleep; the next advance reaches exactly 5000ms, which is enough to
    // wake it.
    executor.advance(4999ms);
    EXPECT_EQ(events.size(), 1u);
    executor.advance(1ms);
    EXPECT_EQ(events.back(), "short woke");
    EXPECT_TRUE(shortSleep.isDone());

    // A task cancelled before it starts ends its first sleep at once.
    auto early = spawn(executor, [&, sleeper] { return sleeper("early", 1s); });
    // Cancelling the handle does not drop the unstarted task: its body still runs, and the sleep
    // throws without setting a timer.
    early.cancel();
    executor.runReady();
    EXPECT_EQ(events.back(), "early cancelled");
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST(CompletionTest, WaiterIsResumedThroughTheExecutorWithValueOrFailure) {
    ManualExecutor executor;
    Completion<int> value;
    Completion<int> failure;
    std::vector<std::string> events;
    auto waiter = spawn(executor, [&]() -> Task<void> {
        // The text is built after the wait gives its value, so no event appears before the task is
        // resumed.
        events.push_back("value " + std::to_string(co_await value.wait()));
        try {
            co_await failure.wait();
        } catch (const std::runtime_error& error) {
            events.push_back(error.what());
        }
    });
    executor.runReady();
    EXPECT_TRUE(value.resolve(7));
    EXPECT_FALSE(value.resolve(8));  // one-shot
    EXPECT_TRUE(events.empty());     // never resumed inline
    executor.runReady();
    EXPECT_EQ(events, (std::vector<std::string>{"value 7"}));
    // The task catches this as std::runtime_error, so the completion has to keep the exception's
    // own type as well as its text.
    failure.fail(std::runtime_error("refused"));
    executor.runReady();
    EXPECT_EQ(events.back(), "refused");
    EXPECT_TRUE(waiter.isDone());

    // Settled before the wait: the value is there at once.
    auto late = spawn(executor, [&]() -> Task<int> { co_return co_await value.wait(); });
    executor.runReady();
    EXPECT_EQ(late.result(), 7);
}

TEST(CompletionTest, ResolvedFromAnotherThread) {
    ManualExecutor executor;
    Completion<std::string> completion;
    std::thread::id resumedOn;
    auto waiter = spawn(executor, [&]() -> Task<std::string> {
        auto text = co_await completion.wait();
        resumedOn = std::this_thread::get_id();
        co_return text;
    });
    executor.runReady();
    std::thread other([&] { completion.resolve("from afar"); });
    // The value may arrive at any moment, and a single runReady could come too early; this keeps
    // serving until the task is done.
    ASSERT_TRUE(executor.runUntil([&] { return waiter.isDone(); }));
    other.join();
    EXPECT_EQ(waiter.result(), "from afar");
    // The resolving thread just hands the value over; the task goes on where the executor is run.
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST(CompletionTest, CancelledWaitEndsAndALaterValueIsDropped) {
    ManualExecutor executor;
    Completion<int> completion;
    bool cancelled = false;
    auto waiter = spawn(executor, [&]() -> Task<void> {
        try {
            co_await completion.wait();
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    executor.runReady();
    waiter.cancel();
    executor.runReady();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(waiter.isDone());
    // Cancelling a wait does not settle the completion, so this first resolve still succeeds.
    EXPECT_TRUE(completion.resolve(1));
    // The cancelled wait has left the completion, so resolving it queued no job.
    EXPECT_EQ(executor.runReady(), 0u);
}

TEST(CompletionTest, WaitersLeftAfterACancelledOneGetTheValueInTheirOrder) {
    ManualExecutor executor;
    Completion<int> completion;
    std::vector<std::string> heard;
    auto wait = [&](std::string name) {
        // The name is copied into the closure because the helper's own parameter is gone by the
        // time the task runs.
        return spawn(executor, [&, name]() -> Task<void> {
            try {
                heard.push_back(name + "=" + std::to_string(co_await completion.wait()));
            } catch (const Cancelled&) {
                heard.push_back(name + " cancelled");
            }
        });
    };
    auto first = wait("first");
    auto second = wait("second");
    auto third = wait("third");
    executor.runReady();
    // Taking out both ends of first, second, third leaves second alone, so the waiters' order has
    // to survive removals at the front and at the back.
    first.cancel();  // the first to wait
    third.cancel();  // and one after it
    executor.runReady();
    auto fourth = wait("fourth");  // waits where the first was
    executor.runReady();
    EXPECT_TRUE(completion.resolve(7));
    executor.runReady();
    // Cancelled waits report first, as their turn ran before the resolve. Then second hears the
    // value ahead of fourth, which began waiting later.
    EXPECT_EQ(heard, (std::vector<std::string>{"first cancelled", "third cancelled", "second=7", "fourth=7"}));
}

TEST(CompletionTest, NothingIsResumedOnceWhatItWaitsForIsGone) {
    ManualExecutor executor;
    bool resumed = false;
    bool frameDestroyed = false;
    auto completion = std::make_unique<Completion<int>>();
    auto waiter = spawn(executor, [&]() -> Task<void> {
        // Lives in the coroutine's frame, so its destructor shows that the frame was destroyed
        // even though the body never got past the wait.
        FrameGuard guard{&frameDestroyed};
        co_await completion->wait();
        resumed = true;
    });
    auto joiner = spawn(executor, [&]() -> Task<void> {
        co_await waiter.join();
        resumed = true;
    });
    executor.runReady();
    // This is not a cancellation: nothing is thrown into the waiting task. Its frame is destroyed
    // where it stands, which in turn leaves the task that joined it with nothing to wait for.
    completion.reset();  // the owner of the completion goes away
    executor.runReady();
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(frameDestroyed);
    EXPECT_TRUE(waiter.isAbandoned());
    EXPECT_TRUE(joiner.isAbandoned());
}

TEST(TaskTest, DestroyingTheExecutorDestroysSuspendedTasksUnresumed) {
    bool frameDestroyed = false;
    bool resumed = false;
    // Declared outside the executor's block so that it can still be asked about the task once the
    // executor is gone.
    JoinHandle<void> handle;
    {
        ManualExecutor executor;
        handle = spawn(executor, [&]() -> Task<void> {
            FrameGuard guard{&frameDestroyed};
            co_await sleepFor(1s);
            resumed = true;
        });
        // Gets the task as far as its sleep; before that the guard does not exist, and there would
        // be no suspended frame to destroy.
        executor.runReady();
    }
    EXPECT_TRUE(frameDestroyed);
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(handle.isAbandoned());
}

TEST(TaskTest, CancellingAJoinerLeavesTheJoinedTaskRunning) {
    ManualExecutor executor;
    auto slow = spawn(executor, []() -> Task<int> {
        co_await sleepFor(10s);
        co_return 5;
    });
    auto joiner = spawn(executor, [&]() -> Task<int> { co_return co_await slow.join(); });
    executor.runReady();
    // Ends the wait for the other task, not that task: its timer stays and wakes it at 10s.
    joiner.cancel();
    executor.runReady();
    EXPECT_THROW(joiner.result(), Cancelled);
    executor.advance(10s);
    EXPECT_EQ(slow.result(), 5);
}

TEST(OffloadTest, RunsOffTheMainThreadAndResumesOnIt) {
    ManualExecutor executor;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workedOn;
    std::thread::id resumedOn;
    auto handle = spawn(executor, [&]() -> Task<int> {
        int value = co_await offload([&] {
            workedOn = std::this_thread::get_id();
            return 41;
        });
        resumedOn = std::this_thread::get_id();
        try {
            co_await offload([]() -> int { throw std::runtime_error("disk full"); });
        } catch (const std::runtime_error& error) {
            // The first offload gives 41, and the 1 is added only if the second one's exception
            // arrived with its text, so the final 42 stands for both.
            if (std::string(error.what()) == "disk full") ++value;
        }
        co_return value;
    });
    ASSERT_TRUE(executor.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(handle.result(), 42);
    EXPECT_NE(workedOn, mainThread);
    EXPECT_EQ(resumedOn, mainThread);
}

TEST(TaskTest, ContextIsInheritedByChildTasks) {
    ManualExecutor executor;
    // Takes no arguments: the stop token has to reach it from the task that awaits it.
    auto child = []() -> Task<bool> {
        auto stop = co_await currentStopToken();
        co_return stop.stop_requested();
    };
    auto handle = spawn(executor, [&]() -> Task<bool> {
        auto* where = co_await currentExecutor();
        if (where != &executor) co_return false;
        co_await sleepFor(1s);
        co_return co_await child();
    });
    executor.runReady();
    // The task is suspended in its sleep, which throws Cancelled; the child is never awaited and
    // the handle passes the exception on.
    handle.cancel();
    executor.runReady();
    EXPECT_THROW(handle.result(), Cancelled);

    // A separate task that nobody cancels: the check lets it through, and the child sees a token
    // without a stop request.
    auto checked = spawn(executor, [&]() -> Task<bool> {
        co_await checkCancellation();
        co_return co_await child();
    });
    executor.runReady();
    EXPECT_FALSE(checked.result());
}

TEST(ObservableTest, ListenersHearChangesUntilTheirSubscriptionEnds) {
    Observable<int> count(0);
    std::vector<int> heard;
    // Subscribing does not report the current value: the initial 0 is missing from what was heard.
    auto subscription = count.subscribe([&](const int& value) { heard.push_back(value); });
    count.set(1);
    count.set(1);  // no change, no call
    count.set(2);
    subscription.cancel();
    // The value still changes, as get() shows below, but with the subscription cancelled no one is
    // called.
    count.set(3);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    EXPECT_EQ(count.get(), 3);
}

TEST(RunLoopTest, ServesPostsFromOtherThreadsAndTimersUntilStopped) {
    RunLoop loop;
    std::vector<std::string> ran;
    // The other thread only posts; the job itself runs inside loop.run() on this thread, so the
    // vector needs no lock.
    std::thread other([&] { loop.post([&] { ran.push_back("posted"); }); });
    // This timer also ends the test, as run() returns once stop is called. At 20ms it is due well
    // after the 1ms sleep, whose task has to finish first.
    loop.runAfter(20ms, [&] {
        ran.push_back("timer");
        loop.stop();
    });
    auto task = spawn(loop, []() -> Task<int> {
        co_await sleepFor(1ms);
        co_return 3;
    });
    loop.run();
    other.join();
    EXPECT_EQ(ran.back(), "timer");
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(task.result(), 3);
}
