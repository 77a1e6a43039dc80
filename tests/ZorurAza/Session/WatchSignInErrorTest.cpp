/*
 * Pins the message text, the status and the equality of the error built from a refused sign-in
 * answer.
 */
#include "ZorurAza/Session/WatchSignInError.h"

#include <gtest/gtest.h>

namespace {

TEST(WatchSignInError, DescribesTheRefusal) {
    auto error = ZorurAza::WatchSignInError::refused(401, "denied");
    EXPECT_STREQ(error.what(), "watch sign-in answered 401: denied");
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error, ZorurAza::WatchSignInError::refused(401, "denied"));
}

}  // namespace
