#include "Platform/Async/Job.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

namespace {

// Counts the live copies of what a job holds, so moves and ends can be seen.
struct Held {
    std::shared_ptr<int> runs;
    void operator()() { ++*runs; }
};

struct Big {
    std::shared_ptr<int> runs;
    std::array<char, 256> ballast{};
    void operator()() { ++*runs; }
};

template <class Callable>
void checkMovesRunsAndEnds() {
    auto runs = std::make_shared<int>(0);
    Platform::Job job{Callable{runs}};
    EXPECT_EQ(runs.use_count(), 2);
    Platform::Job moved{std::move(job)};
    EXPECT_FALSE(job);  // NOLINT(bugprone-use-after-move): a moved-from job is empty
    EXPECT_EQ(runs.use_count(), 2);
    moved();
    moved();
    EXPECT_EQ(*runs, 2);
    Platform::Job other;
    other = std::move(moved);
    other();
    EXPECT_EQ(*runs, 3);
    other = Platform::Job{};
    EXPECT_EQ(runs.use_count(), 1);  // what it held ended with it
}

TEST(JobTest, MovesRunsAndEndsWhatItHoldsInsideAndOutside) {
    checkMovesRunsAndEnds<Held>();
    checkMovesRunsAndEnds<Big>();
}

TEST(JobTest, HoldsMoveOnlyCallablesAndRefusesToRunEmpty) {
    auto value = std::make_unique<int>(7);
    int seen = 0;
    Platform::Job job{[value = std::move(value), &seen]() mutable { seen = *value; }};
    job();
    EXPECT_EQ(seen, 7);
    Platform::Job empty;
    EXPECT_THROW(empty(), std::bad_function_call);
}

}  // namespace
