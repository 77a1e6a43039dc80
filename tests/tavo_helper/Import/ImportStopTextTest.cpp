/*
 * Checks how importStopText turns the exception that ended an import into the sentence the person
 * reads. The outcomes are a core failure's own explanation, the signed-out sentence, and a general
 * one for the remaining errors. A table pairs each error, held as an exception_ptr, with its
 * expected sentence, and one loop walks the table.
 */
#include "tavo_helper/Import/ImportStopText.h"

#include "ZorurAza/Network/AuthError.h"
#include "tavo_helper/Core/HelperCore.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace tavo_helper;

namespace {
const std::string signedOut =
    "tavo helper is signed out, so the import paused. nothing is lost. sign in from the tavo helper menu, then "
    "continue the import.";
const std::string stopped =
    "the import stopped before it finished. nothing is lost: what arrived is kept, and continuing picks up where it "
    "stopped.";

// The stored exception has the deduced type, so each error keeps its own class; any copyable value
// will do, even the plain 42.
template <class Error>
std::exception_ptr thrown(Error error) {
    return std::make_exception_ptr(std::move(error));
}
}  // namespace

TEST(ImportStopTextTest, ChoosesTheSentenceByTheError) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        std::string expected;
    };
    // A failure's code does not choose the sentence: a core failure coded signedOut but without an
    // explanation still gets the general one.
    const Case cases[] = {
        {"core failure with an explanation",
         thrown(HelperCore::Failure("core ended", "transient", "the notes service is busy, try again later.")),
         "the notes service is busy, try again later."},
        // Only the explanation's presence counts.
        {"core failure with an empty explanation", thrown(HelperCore::Failure("x", "transient", "")), ""},
        {"core failure without an explanation", thrown(HelperCore::Failure("core ended", "signedOut")), stopped},
        {"signed-out session", thrown(ZorurAza::AuthError::signedOut()), signedOut},
        {"refused session call", thrown(ZorurAza::AuthError::rejected("refresh", 401, "expired")), stopped},
        {"account without an organisation", thrown(ZorurAza::AuthError::noOrg()), stopped},
        {"other standard error", thrown(std::runtime_error("disk full")), stopped},
        {"error of no standard type", thrown(42), stopped},
        {"no error at all", nullptr, stopped},
    };
    for (const auto& c : cases)
        EXPECT_EQ(importStopText(c.error), c.expected) << c.label;
}
