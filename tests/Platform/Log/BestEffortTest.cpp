/*
 * Checks that bestEffort turns an exception into a false result and one log line, and that
 * describe words an error for that line.
 */
#include "Platform/Log/BestEffort.h"

#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Platform;

TEST(BestEffort, LogsTheLabelAndDescriptionOfWhatFailedAndGoesOn) {
    TestSupport::LogCapture capture;
    EXPECT_TRUE(bestEffort("remove the copy", [] {}));
    EXPECT_FALSE(bestEffort("remove the copy", [] { throw std::runtime_error("no such file"); }));
    // An int carries no message, so the line falls back to "unknown error".
    EXPECT_FALSE(bestEffort("stop the agents", [] { throw 42; }));
    // Three calls leave two lines: success logs nothing.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"remove the copy: no such file", "stop the agents: unknown error"}));
}

TEST(BestEffort, DescribesEachKindOfFailure) {
    EXPECT_EQ(describe(nullptr), "no error");
    EXPECT_EQ(describe(std::make_exception_ptr(std::logic_error("broken"))), "broken");
    EXPECT_EQ(describe(std::make_exception_ptr(7)), "unknown error");
}
