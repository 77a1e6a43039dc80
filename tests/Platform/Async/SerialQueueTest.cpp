/*
 * Exercises a SerialQueue with real threads: the order and thread of its work, errors through
 * sync, and three ways of ending or re-entering it. Work goes in through async or sync, and its
 * effects land in captured locals. Those locals are read after a sync, the queue's destruction or
 * a condition variable has shown the work to be finished, since the queue runs on a thread of its
 * own.
 */
#include "Platform/Async/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Platform::SerialQueue;

TEST(SerialQueueTest, RunsWorkInOrderOnOneThreadOtherThanTheCaller) {
    SerialQueue queue("test.queue");
    std::vector<int> order;
    std::thread::id ran;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            order.push_back(i);
            ran = std::this_thread::get_id();
        });
    }
    bool current = false;
    // Queued behind the 100 async pieces, so its return means they have finished; reading order
    // and ran without it would race with the queue's thread.
    queue.sync([&] { current = queue.isCurrent(); });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_NE(ran, std::this_thread::get_id());
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, SyncCarriesTheWorksErrorAndRunsInlineOnItsOwnThread) {
    SerialQueue queue("test.queue");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("failed"); }), std::runtime_error);
    // A sync from the queue's own work would wait for itself; it runs at once.
    bool nested = false;
    queue.sync([&] { queue.sync([&] { nested = true; }); });
    EXPECT_TRUE(nested);
}

// The threads of this process, as the kernel lists them.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(SerialQueueTest, DroppingRunsWhatWasPostedAndEndsTheThread) {
    std::atomic<int> ran{0};
    std::weak_ptr<int> alive;
    // Taken before the queue exists, so an equal count afterwards means its thread has ended.
    const auto threadsBefore = threadCount();
    {
        SerialQueue queue("test.queue");
        auto held = std::make_shared<int>(0);
        alive = held;
        for (int i = 0; i < 50; ++i)
            queue.async([&ran, held] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
    // Joined: the thread is gone, and nothing it held is left.
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(alive.expired());
}

TEST(SerialQueueTest, MayBeDroppedFromItsOwnWork) {
    auto queue = std::make_unique<SerialQueue>("test.queue");
    auto* raw = queue.get();
    std::mutex lock;
    std::condition_variable changed;
    bool dropped = false;
    raw->async([&] {
        // The destructor runs on the queue's own thread, which cannot join itself. The lines after
        // it still use this closure's captures, so the running work has to outlive the queue.
        queue.reset();
        std::lock_guard guard(lock);
        dropped = true;
        // Notified with the lock held, so the test cannot wake and destroy the condition variable
        // during the call.
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return dropped; });
    EXPECT_EQ(queue, nullptr);
}
