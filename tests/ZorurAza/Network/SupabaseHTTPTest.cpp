/*
 * Checks how the client forms requests, hands answers back and decides on repeats. Most tests put
 * a scripted transport under it, which plays answers or failures in order and counts the requests,
 * and a recorded wait in place of sleeping. A call passes from `send` or `json` to the transport,
 * then, if the retry rule allows, through a wait to the next attempt. The last test runs the same
 * rule against a server process over real connections.
 */
#include "ZorurAza/Network/SupabaseHTTP.h"

#include "Platform/Async/Task.h"
#include "Platform/Http/ScriptedTransport.h"
#include "ZorurAza/Network/WireError.h"
#include "standins/server/ServerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>
#include <variant>

namespace {

using Platform::HttpErrorCode;
using Platform::ScriptedTransport;
using ZorurAza::SupabaseHTTP;

// Records the waits instead of sleeping.
struct WaitLog {
    // Guards the pushes; the tests read `seconds` directly once `send` has returned.
    std::mutex lock;
    std::vector<double> seconds;
    // The returned function keeps a pointer to this log, so the log has to outlive the client; the
    // tests declare it first.
    SupabaseHTTP::Wait wait() {
        return [this](std::chrono::nanoseconds delay, std::stop_token) {
            std::lock_guard guard(lock);
            seconds.push_back(std::chrono::duration<double>(delay).count());
        };
    }
};

// The base has a path of its own, which shows how paths are joined: `auth/v1/user` lands under
// `/base/`, while `/auth/v1/user` replaces `/base/` altogether.
const ZorurAza::Endpoint endpoint{"https://notes.example/base/", "anon-key"};

TEST(SupabaseHTTP, BuildsRequestsWithTheServersHeaders) {
    SupabaseHTTP http(endpoint, std::make_shared<ScriptedTransport>());
    auto anonymous = http.request("GET", "auth/v1/user", std::nullopt);
    EXPECT_EQ(anonymous.url, "https://notes.example/base/auth/v1/user");
    EXPECT_EQ(anonymous.header("apikey"), "anon-key");
    EXPECT_EQ(anonymous.header("Authorization"), "Bearer anon-key");
    EXPECT_EQ(anonymous.header("Content-Type"), "application/json");
    EXPECT_EQ(anonymous.timeout, std::chrono::seconds(60));

    // The caller spells the header in lower case and still displaces the standard one, so names
    // are matched without regard to case. The token `access-1` gives way with it.
    auto signedIn = http.request("POST", "rest/v1/rpc/x?a=1", "access-1", "text/plain",
                                 {{"authorization", "Mine"}, {"Prefer", "return=minimal"}});
    EXPECT_EQ(signedIn.url, "https://notes.example/base/rest/v1/rpc/x?a=1");
    EXPECT_EQ(signedIn.header("Authorization"), "Mine") << "a caller's header replaces the standard one";
    EXPECT_EQ(signedIn.header("Content-Type"), "text/plain");
    EXPECT_EQ(signedIn.header("Prefer"), "return=minimal");
    // Counts both spellings, because a lookup by name alone would not reveal a second header left
    // beside the first.
    EXPECT_EQ(std::count_if(signedIn.headers.begin(), signedIn.headers.end(),
                            [](const auto& h) { return h.first == "Authorization" || h.first == "authorization"; }),
              1);

    EXPECT_EQ(http.request("GET", "/auth/v1/user", std::nullopt).url, "https://notes.example/auth/v1/user");
    // A space is not escaped for the caller: the path is refused before any request exists.
    try {
        http.request("GET", "has space", std::nullopt);
        FAIL() << "a bad path formed a request";
    } catch (const ZorurAza::WireError& error) {
        EXPECT_STREQ(error.what(), "unexpected shape: bad path has space");
    }
}

TEST(SupabaseHTTP, SendsTheBodyAndReturnsRefusalsAsAnswers) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->answer(400, "no");
    SupabaseHTTP http(endpoint, transport);
    auto answer = http.json("POST", "auth/v1/otp", std::nullopt, {{"email", "a@b.c"}, {"create_user", true}});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.text(), "no");
    auto sent = transport->requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    // Compares parsed values, so key order and spacing in the sent text do not matter.
    EXPECT_EQ(nlohmann::json::parse(*sent.body), (nlohmann::json{{"email", "a@b.c"}, {"create_user", true}}));

    // A body that cannot be serialised sends nothing.
    EXPECT_THROW(http.json("POST", "x", std::nullopt, std::string("\xff")), nlohmann::json::type_error);
    // The one request is that of the first call; the body is serialised before the transport is
    // reached.
    EXPECT_EQ(transport->requestCount(), 1u);
}

// One step of a script: an answer's status or a transport failure.
using Step = std::variant<int, HttpErrorCode>;

// The script holds one step for an attempt, in order, and `waits` the delays in seconds expected
// between them. A case with n waits therefore has n + 1 steps.
struct RetryCase {
    const char* name;
    const char* method;
    std::vector<Step> script;
    std::variant<int, HttpErrorCode> outcome;  // the status returned, or the failure thrown
    std::vector<double> waits;
};

TEST(SupabaseHTTP, FollowsTheRetryRule) {
    // Three delays allow four attempts. These values are exact in binary and as whole nanoseconds,
    // so they can be compared with plain equality after the conversion.
    const std::vector<double> all{0.5, 2.0, 5.0};
    // Two rules meet here. GET, HEAD and DELETE go again after a transient status or failure; POST
    // and PUT do not, except that a POST goes again when its request never left. Method names are
    // compared with regard to case, so `get` falls under the stricter rule.
    const RetryCase cases[] = {
        {"get recovers after three 503", "GET", {503, 503, 503, 200}, 200, all},
        {"get gives the fourth 503 back", "GET", {503, 503, 503, 503}, 503, all},
        {"head retries 408 and 429", "HEAD", {408, 429, 200}, 200, {0.5, 2.0}},
        {"get does not retry 500", "GET", {500}, 500, {}},
        {"post returns 503 at once", "POST", {503}, 503, {}},
        {"post retries a request never sent", "POST", {HttpErrorCode::notConnectedToInternet, 201}, 201, {0.5}},
        {"post does not retry a time-out", "POST", {HttpErrorCode::timedOut}, HttpErrorCode::timedOut, {}},
        {"put does not retry a lost connection",
         "PUT",
         {HttpErrorCode::networkConnectionLost},
         HttpErrorCode::networkConnectionLost,
         {}},
        {"get retries a time-out", "GET", {HttpErrorCode::timedOut, 200}, 200, {0.5}},
        {"get throws a bad certificate at once",
         "GET",
         {HttpErrorCode::serverCertificateUntrusted},
         HttpErrorCode::serverCertificateUntrusted,
         {}},
        {"the last failure is thrown after the last wait",
         "DELETE",
         {HttpErrorCode::cannotConnectToHost, HttpErrorCode::cannotFindHost, HttpErrorCode::dnsLookupFailed,
          HttpErrorCode::cannotConnectToHost},
         HttpErrorCode::cannotConnectToHost,
         all},
        {"a lower-case get is not safe to repeat", "get", {503}, 503, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<ScriptedTransport>();
        for (const auto& step : c.script) {
            if (const int* status = std::get_if<int>(&step)) {
                transport->answer(*status, "body");
            } else {
                transport->fail(std::get<HttpErrorCode>(step));
            }
        }
        WaitLog waits;
        SupabaseHTTP http(endpoint, transport, SupabaseHTTP::defaultRetryDelays, waits.wait());
        if (const int* status = std::get_if<int>(&c.outcome)) {
            EXPECT_EQ(http.send(c.method, "rest/v1/x").status, *status);
        } else {
            try {
                http.send(c.method, "rest/v1/x");
                ADD_FAILURE() << "no failure";
            } catch (const Platform::HttpError& error) {
                EXPECT_EQ(error.code(), std::get<HttpErrorCode>(c.outcome));
            }
        }
        EXPECT_EQ(waits.seconds, c.waits);
        // Equal counts show that no step was left unplayed and no attempt went beyond the script.
        EXPECT_EQ(transport->requestCount(), c.script.size());
    }
}

// An empty list of delays means a single attempt. Three delays mean four, so the second client
// brings the count from 1 to 1 + 4 = 5. Of its delays only 0.25 reaches the wait function, since 0
// and -1 skip it.
TEST(SupabaseHTTP, TakesItsNumberOfRetriesFromItsDelays) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->respondWith([](const Platform::HttpRequest&) { return Platform::HttpResponse{503, {}, {}}; });
    WaitLog waits;
    SupabaseHTTP once(endpoint, transport, {}, waits.wait());
    EXPECT_EQ(once.send("GET", "x").status, 503);
    EXPECT_EQ(transport->requestCount(), 1u);

    // A delay of 0 (or less) retries without waiting at all.
    SupabaseHTTP eager(endpoint, transport, {0.0, -1.0, 0.25}, waits.wait());
    EXPECT_EQ(eager.send("GET", "x").status, 503);
    EXPECT_EQ(transport->requestCount(), 5u);
    EXPECT_EQ(waits.seconds, std::vector<double>{0.25});

    // An endless delay is refused when the client is built, not when the first retry comes due.
    EXPECT_THROW(SupabaseHTTP(endpoint, transport, {std::numeric_limits<double>::infinity()}), std::invalid_argument);
}

TEST(SupabaseHTTP, ACancelledWaitDropsTheAnswerThatLedToIt) {
    auto transport = std::make_shared<ScriptedTransport>();
    std::stop_source stop;
    // Lives outside the responder because a `jthread` joins when destroyed: as a local there it
    // would finish before the 503 was returned. Declared after `stop`, it is also joined before
    // `stop` goes away.
    std::jthread canceller;
    transport->respondWith([&](const Platform::HttpRequest&) {
        // Cancel from another thread while the client sleeps its 30 seconds.
        canceller = std::jthread([&] { stop.request_stop(); });
        return Platform::HttpResponse{503, {}, {}};
    });
    // No wait function is given, so the client's own wait is the one being interrupted. The stop
    // may come just before or during that wait; both must end in `Cancelled`.
    SupabaseHTTP http(endpoint, transport, {30.0});
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(http.send("GET", "x", std::nullopt, std::nullopt, "application/json", {}, stop.get_token()),
                 Platform::Cancelled);
    // The bound lies far below the 30 seconds, so a wait that ignored the stop would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(transport->requestCount(), 1u);
}

TEST(SupabaseHTTP, RetriesDroppedAndUnreachableCallsOnTheWire) {
    WaitLog waits;
    // Kept outside the block so that the address is still known after the server has ended.
    std::string base;
    {
        standins::ServerProcess server;
        base = server.baseURL();
        SupabaseHTTP http({base, server.anonKey()}, nullptr, SupabaseHTTP::defaultRetryDelays, waits.wait());
        // The rule breaks one connection. The GET meets it, waits 0.5 s and finds the path
        // unknown, hence 404 rather than a failure; the rule is then used up and has to be set
        // anew for the POST.
        server.control("rules", {{"path", "no/such/path"}, {"action", "drop"}, {"times", 1}});
        EXPECT_EQ(http.send("GET", "no/such/path").status, 404) << "a GET whose connection broke goes again";
        server.control("rules", {{"path", "no/such/path"}, {"action", "drop"}, {"times", 1}});
        try {
            http.send("POST", "no/such/path");
            ADD_FAILURE() << "a POST whose connection broke was repeated";
        } catch (const Platform::HttpError& error) {
            EXPECT_EQ(error.code(), HttpErrorCode::networkConnectionLost);
        }
        // The one wait belongs to the GET; the POST added none.
        EXPECT_EQ(waits.seconds, std::vector<double>{0.5});
    }
    // The server is gone: even a POST goes again, since it never left.
    waits.seconds.clear();
    SupabaseHTTP http({base, "k"}, nullptr, SupabaseHTTP::defaultRetryDelays, waits.wait());
    try {
        http.send("POST", "auth/v1/otp");
        ADD_FAILURE() << "a call to a closed port succeeded";
    } catch (const Platform::HttpError& error) {
        EXPECT_EQ(error.code(), HttpErrorCode::cannotConnectToHost);
    }
    // All the default delays were spent, so the failure that came out is that of the last attempt.
    EXPECT_EQ(waits.seconds, SupabaseHTTP::defaultRetryDelays);
}

}  // namespace
