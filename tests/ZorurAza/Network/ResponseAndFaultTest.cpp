/*
 * Pins down how a response is read and how failures are sorted before anything decides on a
 * repeat. The response cases feed raw bytes with a status into `json()` and `text()`. The fault
 * cases ask two separate questions of a transport code, whether the request was never sent and
 * whether the trouble may pass, and then check that `isTransient` gives matching answers for
 * thrown errors. The last test fixes the exact messages the errors carry.
 */
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Network/NetworkFault.h"
#include "ZorurAza/Network/WireError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Platform::HttpError;
using Platform::HttpErrorCode;
using ZorurAza::AuthError;
using ZorurAza::HTTPResponse;
using ZorurAza::WireError;
namespace NetworkFault = ZorurAza::NetworkFault;

// An empty body is null under 204 but goes to the parser under 404, which throws. Otherwise the
// status does not hinder reading: a 500 with a JSON body parses like a 200.
TEST(HTTPResponse, ReadsJSONByTheStatusRules) {
    EXPECT_TRUE((HTTPResponse{204, {}}.json().is_null()));
    EXPECT_THROW((HTTPResponse{404, {}}.json()), nlohmann::json::parse_error);
    EXPECT_EQ((HTTPResponse{200, Platform::toBytes("\"x\"")}.json()), "x");
    EXPECT_EQ((HTTPResponse{200, Platform::toBytes("3.5")}.json()), 3.5);
    EXPECT_EQ((HTTPResponse{500, Platform::toBytes("{\"a\":[1]}")}.json()["a"][0]), 1);
    EXPECT_THROW((HTTPResponse{200, Platform::toBytes("{")}.json()), nlohmann::json::parse_error);
    // A number past what a double holds parses but cannot be kept.
    EXPECT_THROW((HTTPResponse{200, Platform::toBytes("[1e400]")}.json()), nlohmann::json::out_of_range);
}

TEST(HTTPResponse, ReplacesIllFormedUTF8InItsText) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The UTF-8 form of U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    // One mark stands for a maximal broken part, not for a whole sequence. After F4 the second
    // byte may go up to 8F, so in F4 90 80 80 the F4 is broken alone and the other three bytes are
    // strays: four marks. E2 82 is a good beginning that merely ends early: one mark.
    const Case cases[] = {
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // over-long form
        {"\xED\xA0\x80", r + r + r},          // encoded surrogate
        {"\xE2\x82", r},                      // cut at the end: one maximal part
        {"\xF0\x9F\x98x", r + "x"},           // cut in the middle
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ((HTTPResponse{200, Platform::toBytes(c.bytes)}.text()), c.text);
    }
}

TEST(NetworkFault, SortsTransportCodes) {
    struct Case {
        HttpErrorCode code;
        bool notSent;
        bool transient;
    };
    // The codes marked as not sent are transient too, but not the reverse: a time-out may pass,
    // yet the request may already have arrived.
    const Case cases[] = {
        {HttpErrorCode::cannotFindHost, true, true},
        {HttpErrorCode::cannotConnectToHost, true, true},
        {HttpErrorCode::dnsLookupFailed, true, true},
        {HttpErrorCode::notConnectedToInternet, true, true},
        {HttpErrorCode::timedOut, false, true},
        {HttpErrorCode::networkConnectionLost, false, true},
        {HttpErrorCode::secureConnectionFailed, false, true},
        {HttpErrorCode::internationalRoamingOff, false, true},
        {HttpErrorCode::callIsActive, false, true},
        {HttpErrorCode::dataNotAllowed, false, true},
        {HttpErrorCode::serverCertificateUntrusted, false, false},
        {HttpErrorCode::badURL, false, false},
        {HttpErrorCode::cancelled, false, false},
        {HttpErrorCode::unknown, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Platform::nameOf(c.code)));
        EXPECT_EQ(NetworkFault::notSent(c.code), c.notSent);
        EXPECT_EQ(NetworkFault::transient(c.code), c.transient);
        EXPECT_EQ(NetworkFault::isTransient(HttpError(c.code, "")), c.transient);
    }
    for (int status : {408, 429, 502, 503, 504})
        EXPECT_TRUE(NetworkFault::transientStatus(status));
    // 500 is no transient status here, although `isTransient` calls an error carrying 500
    // transient; the two rules differ on purpose in these expectations.
    for (int status : {0, 200, 400, 401, 404, 500, 501})
        EXPECT_FALSE(NetworkFault::transientStatus(status));
}

TEST(NetworkFault, TellsPassingRefusalsFromLastingOnes) {
    EXPECT_TRUE(NetworkFault::isTransient(WireError::http("x", 500, "")));
    EXPECT_TRUE(NetworkFault::isTransient(WireError::http("x", 429, "")));
    EXPECT_TRUE(NetworkFault::isTransient(WireError::http("x", 408, "")));
    EXPECT_FALSE(NetworkFault::isTransient(WireError::http("x", 400, "")));
    EXPECT_FALSE(NetworkFault::isTransient(WireError::http("x", 404, "")));
    EXPECT_FALSE(NetworkFault::isTransient(WireError::shape("x")));
    EXPECT_TRUE(NetworkFault::isTransient(AuthError::rejected("refresh", 503, "")));
    EXPECT_FALSE(NetworkFault::isTransient(AuthError::rejected("verify", 400, "")));
    EXPECT_FALSE(NetworkFault::isTransient(AuthError::signedOut()));
    EXPECT_FALSE(NetworkFault::isTransient(AuthError::noOrg()));
    EXPECT_FALSE(NetworkFault::isTransient(std::runtime_error("other")));
    EXPECT_TRUE(NetworkFault::isTransient(std::make_exception_ptr(HttpError(HttpErrorCode::timedOut, ""))));
    // A null exception pointer counts as not transient and must not be rethrown to find out.
    EXPECT_FALSE(NetworkFault::isTransient(std::exception_ptr()));
}

TEST(Errors, DescribeThemselves) {
    EXPECT_STREQ(WireError::shape("auth token response").what(), "unexpected shape: auth token response");
    EXPECT_STREQ(WireError::http("member", 403, "denied").what(), "member answered 403: denied");
    EXPECT_STREQ(AuthError::rejected("refresh", 500, "oops").what(), "refresh answered 500: oops");
    EXPECT_STREQ(AuthError::signedOut().what(), "not signed in");
    EXPECT_STREQ(AuthError::noOrg().what(), "the account belongs to no org");
}

}  // namespace
