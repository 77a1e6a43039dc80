#include "Platform/Async/WorkerPool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using Platform::WorkerPool;

namespace {

// Work that holds its thread until the test opens the gate, counting how
// many pieces run at once.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0;

    void hold() {
        std::unique_lock lock(mutex);
        ++running;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void awaitRunning(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == count; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

}  // namespace

// Threads start as work needs them, up to the pool's size, and every piece
// of work runs even when more arrive than there are threads.
TEST(WorkerPoolTest, StartsThreadsAsWorkNeedsThemUpToItsSize) {
    Gate gate;
    int finished = 0;
    {
        WorkerPool pool(3);
        EXPECT_EQ(pool.threadCount(), 0u);
        for (int i = 0; i < 3; ++i)
            pool.submit([&] { gate.hold(); });
        gate.awaitRunning(3);  // three at once: one thread each
        EXPECT_EQ(pool.threadCount(), 3u);
        for (int i = 0; i < 2; ++i)
            pool.submit([&] {
                std::lock_guard lock(gate.mutex);
                ++finished;
            });
        EXPECT_EQ(pool.threadCount(), 3u);
        gate.release();
    }  // the pool finishes queued work before it ends
    EXPECT_EQ(finished, 2);
}
