/*
 * Checks how a caught failure turns into a sentence for the person and a line in the log. Both
 * explain and userExplanation log the failure's description behind the caller's label; the first
 * then gives any explanation it finds or the fallback, the second gives one only for certain
 * codes. isRetryable decides by the code alone. Exceptions of other types go through the same
 * functions and count as having neither code nor explanation.
 */
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Core/HelperCore.h"

#include <gtest/gtest.h>

#include <system_error>

using namespace tavo_helper;
using Failure = HelperCore::Failure;

namespace {
// The description is fixed, so only the code and the explanation can change an outcome, and
// neither may leak into the logged line.
std::exception_ptr failure(std::optional<std::string> code, std::optional<std::string> explanation) {
    return std::make_exception_ptr(Failure("the store refused", std::move(code), std::move(explanation)));
}
}  // namespace

TEST(ExplainedFailureTest, ExplainLogsThenGivesTheExplanationOrTheFallback) {
    struct Case {
        std::exception_ptr error;
        std::string shown;
        std::string logged;
    };
    // An empty explanation counts as none, so the second case shows the fallback. In the third,
    // the text of a system_error is its own "connect" joined to the error's message, which is why
    // the word follows the label's "connect" in the log.
    const Case cases[] = {
        {failure(std::nullopt, "sign in again."), "sign in again.", "agents: connect: the store refused\n"},
        {failure("tooLarge", ""), "fallback.", "agents: connect: the store refused\n"},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused), "connect")),
         "fallback.", "agents: connect: connect: Connection refused\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(explain(c.error, "fallback.", "agents: connect"), c.shown);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
    }
}

TEST(ExplainedFailureTest, OnlySignedOutIsNotRetryable) {
    EXPECT_FALSE(isRetryable(failure("signedOut", std::nullopt)));
    // The code is compared exactly: another capitalisation or an empty code leaves the failure
    // retryable.
    for (auto code : {"SignedOut", "transient", ""})
        EXPECT_TRUE(isRetryable(failure(code, std::nullopt))) << code;
    EXPECT_TRUE(isRetryable(failure(std::nullopt, std::nullopt)));
    EXPECT_TRUE(isRetryable(std::make_exception_ptr(std::runtime_error("network"))));
}

TEST(ExplainedFailureTest, UserExplanationOnlyForSignedOutAndTooLarge) {
    struct Case {
        std::optional<std::string> code, explanation, shown;
    };
    // A sentence needs both a code that may reach the person and a text that is not empty; the
    // last three cases each lack one of the two.
    const Case cases[] = {
        {"tooLarge", "that note is too large.", "that note is too large."},
        {"signedOut", "sign in to tavo again.", "sign in to tavo again."},
        {"timeout", "try later.", std::nullopt},
        {std::nullopt, "try later.", std::nullopt},
        {"signedOut", "", std::nullopt},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(userExplanation(failure(c.code, c.explanation), "notes: update"), c.shown);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "notes: update: the store refused\n");  // always logged
    }
    // An exception that is no Failure has no code to let through, so nothing is shown.
    EXPECT_EQ(userExplanation(std::make_exception_ptr(std::runtime_error("x")), "l"), std::nullopt);
}
