#include "Platform/Async/Async.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace Platform;

// A wait lives inside its task's frame: a value arriving from another thread
// while the task is cancelled must never touch it after the task went on.
TEST(CompletionTest, AValueFromAnotherThreadRacingACancelNeverOutlivesTheWait) {
    ManualExecutor executor;
    for (int round = 0; round < 2000; ++round) {
        auto completion = std::make_unique<Completion<std::string>>();
        bool ended = false;
        auto waiter = spawn(executor, [&]() -> Task<void> {
            try {
                co_await completion->wait();
            } catch (const Cancelled&) {
            }
            ended = true;
        });
        executor.runReady();
        std::thread other([&, round] {
            if (round % 2 == 0)
                completion->resolve(std::string(64, 'x'));
            else
                std::move(*completion).resolve(std::string(64, 'y'));
        });
        waiter.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return ended; }));
        other.join();
        executor.runReady();
    }
}
