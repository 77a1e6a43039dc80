#include "tests/Support/RunTool.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The tests' private bus starts only the services it is given, never those
// installed on the machine (the real global-shortcuts portal among them),
// so a stand-in is never beaten to its name.
TEST(PrivateBus, OffersNoInstalledServiceForActivation) {
    if (std::getenv("TAVO_PRIVATE_BUS") == nullptr) GTEST_SKIP() << "needs scripts/with-private-bus";
    const auto names =
        TestSupport::runToolOrThrow({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListActivatableNames"});
    EXPECT_EQ(names, "(['org.freedesktop.DBus'],)\n");
}

}  // namespace
