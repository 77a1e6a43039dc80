#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace TestSupport {

// Runs a task on `executor` to its end and gives its result, rethrowing its
// failure. Ready work runs in real time, for child processes and servers;
// the virtual clock stays where it is.
template <class T>
T runToEnd(Platform::ManualExecutor& executor, Platform::Task<T> task) {
    auto handle = Platform::spawn(executor, std::move(task));
    EXPECT_TRUE(executor.runUntil([&] { return handle.isDone(); })) << "the task did not end";
    if constexpr (std::is_void_v<T>)
        handle.result();
    else
        return handle.result();
}

}  // namespace TestSupport
