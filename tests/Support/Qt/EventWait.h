#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"

#include <gtest/gtest.h>

class QWidget;

#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

namespace TestSupport {

// Runs the Qt event loop until `done` answers true or `limit` has passed;
// gives `done`'s last answer. Waits on events, never a fixed sleep.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether every animation of `window` has stopped (a stopped one may still
// wait for the event loop to delete it).
bool motionsStopped(const QWidget& window);

// Runs a task on the event loop's executor to its end, serving events
// meanwhile, and gives its result, rethrowing its failure.
template <class T>
T runOnEvents(Platform::Executor& main, Platform::Task<T> task) {
    auto handle = Platform::spawn(main, std::move(task));
    EXPECT_TRUE(waitUntil([&] { return handle.isDone(); })) << "the task did not end";
    if constexpr (std::is_void_v<T>)
        handle.result();
    else
        return handle.result();
}

}  // namespace TestSupport
