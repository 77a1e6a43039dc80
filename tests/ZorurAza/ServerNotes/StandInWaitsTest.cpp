// The tests' waits on the stand-in server end when it answers or when it
// dies, never on a clock that a loaded machine can beat.
#include "standins/server/ServerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace {

TEST(StandInWaits, EndWhenTheServerDies) {
    standins::ServerProcess server;
    ASSERT_NO_THROW(server.clearRules());
    ::kill(server.pid(), SIGKILL);
    // An hour stands for no limit: only the server's end can end these.
    EXPECT_FALSE(server.waitForLog("a line it never writes", std::chrono::hours(1)));
    EXPECT_THROW(server.control("rules", {{"path", "auth/v1/otp"}, {"action", "refuse"}}), std::runtime_error);
}

}  // namespace
