/*
 * Checks two status predicates against one table, so that their differences show side by side.
 */
#include "Platform/Http/HttpStatus.h"

#include <gtest/gtest.h>

TEST(HttpStatus, RetryableAndTryLaterDifferOnlyOnOtherServerFailures) {
    struct Case {
        int status;
        bool retryable;
        bool tryLater;
    };
    // 408 and 429 are the client errors here that count for both. 500, 501, 505 and 599 are worth
    // trying later but not retryable, while 502 to 504 are both.
    const Case cases[] = {{200, false, false}, {400, false, false}, {404, false, false}, {408, true, true},
                          {429, true, true},   {499, false, false}, {500, false, true},  {501, false, true},
                          {502, true, true},   {503, true, true},   {504, true, true},   {505, false, true},
                          {599, false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::isRetryableStatus(c.status), c.retryable) << c.status;
        EXPECT_EQ(Platform::isTryLaterStatus(c.status), c.tryLater) << c.status;
    }
}
