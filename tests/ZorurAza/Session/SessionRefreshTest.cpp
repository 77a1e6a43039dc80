/*
 * Drives a Session over a scripted transport and an in-memory vault to pin down when an access
 * token is refreshed, how concurrent callers share one refresh, and what each outcome leaves in
 * the session and the vault. The concurrent tests park the scripted answer in a Gate, act while
 * the refresh is in flight, then release it and join the callers. Request counts show whether the
 * server was asked at all.
 */
#include "Platform/Async/Task.h"
#include "Platform/Http/ScriptedTransport.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <latch>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Platform::HttpRequest;
using Platform::HttpResponse;
using Platform::ScriptedTransport;
using ZorurAza::AuthError;
using ZorurAza::Session;
using ZorurAza::Tokens;

// Holds the scripted server's answer until the test lets it go.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    // Nothing sets this back to false, so a request that arrives after release passes straight
    // through.
    bool open = false;
    int waiting = 0;
    void pass() {
        std::unique_lock guard(lock);
        ++waiting;
        // Wakes awaitArrival, which sleeps on the same condition variable. The wait below gives up
        // the lock, so release can take it and set open.
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    void awaitArrival() {
        std::unique_lock guard(lock);
        // The count is never lowered, so an arrival from before this call still satisfies the
        // wait.
        changed.wait(guard, [&] { return waiting > 0; });
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

Tokens expiringIn(std::chrono::system_clock::duration left, std::string access = "old-access") {
    // Rounding down to whole microseconds keeps the expiry from landing later than asked.
    return {std::move(access), "old-refresh",
            std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now() + left), "user-1",
            "a@example.com"};
}

HttpResponse tokenAnswer(const std::string& access) {
    // The 3600 seconds put the new tokens far outside the refresh window, so a following
    // accessToken call sends nothing more.
    nlohmann::json body{{"access_token", access},
                        {"refresh_token", "new-refresh"},
                        {"expires_in", 3600},
                        {"user", {{"id", "user-1"}, {"email", "a@example.com"}}}};
    return {200, {}, Platform::toBytes(body.dump())};
}

struct Fixture {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    // The test keeps its own handle on the vault the session writes to, so it can compare what is
    // stored with what is in memory.
    std::shared_ptr<ZorurAza::MemoryVault> vault;
    std::unique_ptr<Session> session;

    explicit Fixture(std::optional<Tokens> tokens) : vault(std::make_shared<ZorurAza::MemoryVault>(tokens)) {
        // The empty delay list means no retries, so one scripted failure is one failed refresh.
        auto http = std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{"https://notes.example/", "anon"},
                                                             transport, std::vector<double>{},
                                                             [](std::chrono::nanoseconds, std::stop_token) {});
        session = std::make_unique<Session>(http, vault);
    }
};

AuthError::Case authFailure(const std::function<void()>& call) {
    // Only AuthError is caught. Another exception type leaves this helper, and on a caller thread
    // it would end the process.
    try {
        call();
    } catch (const AuthError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no AuthError";
    return AuthError::Case::rejected;
}

TEST(SessionRefresh, RefreshesOnlyWithinSixtySecondsOfExpiry) {
    // The extra second is slack for the time between building the tokens and the check. At 60 s or
    // less the refresh is due, down to a token that ran out a day ago.
    Fixture fresh(expiringIn(61s));
    EXPECT_EQ(fresh.session->accessToken(), "old-access");
    EXPECT_EQ(fresh.transport->requestCount(), 0u);

    for (auto left : {std::chrono::system_clock::duration(60s), std::chrono::system_clock::duration(-24h)}) {
        Fixture stale(expiringIn(left));
        stale.transport->respondWith([](const HttpRequest&) { return tokenAnswer("new-access"); });
        EXPECT_EQ(stale.session->accessToken(), "new-access");
        auto sent = stale.transport->requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].url, "https://notes.example/auth/v1/token?grant_type=refresh_token");
        // The refresh is sent with the anon key as bearer, not with the expiring access token.
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer anon");
        EXPECT_EQ(nlohmann::json::parse(*sent[0].body), (nlohmann::json{{"refresh_token", "old-refresh"}}));
        // The new pair has to reach the vault as well as the session.
        EXPECT_EQ(stale.vault->load()->access, "new-access");
        EXPECT_EQ(stale.session->tokens()->refresh, "new-refresh");
    }
}

TEST(SessionRefresh, ManyCallersShareOneRefresh) {
    Fixture f(expiringIn(10s));
    Gate gate;
    f.transport->respondWith([&](const HttpRequest&) {
        gate.pass();
        return tokenAnswer("shared-access");
    });
    // Sized up front, so each thread writes its own element and no reference moves.
    std::vector<std::string> results(10);
    std::latch started(10);
    std::vector<std::thread> callers;
    for (auto& result : results) {
        callers.emplace_back([&] {
            started.count_down();
            result = f.session->accessToken();
        });
    }
    // Hold the refresh until every caller has at least set off.
    gate.awaitArrival();
    // The latch shows only that each thread has started, not that it is inside accessToken. A
    // thread that comes late finds the new tokens, so the request count stays at one either way.
    started.wait();
    gate.release();
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(f.transport->requestCount(), 1u);
    for (const auto& result : results)
        EXPECT_EQ(result, "shared-access");
}

TEST(SessionRefresh, ARefusedRefreshTokenSignsOutEveryWaitingCaller) {
    Fixture f(expiringIn(10s));
    Gate gate;
    f.transport->respondWith([&](const HttpRequest&) {
        gate.pass();
        return HttpResponse{401, {}, Platform::toBytes("{\"error\":\"invalid_grant\"}")};
    });
    std::vector<AuthError::Case> outcomes(4);
    std::vector<std::thread> callers;
    for (auto& outcome : outcomes) {
        callers.emplace_back([&] { outcome = authFailure([&] { f.session->accessToken(); }); });
    }
    // Only one caller is known to have arrived at this point. The others either join the refresh
    // or come after the sign-out; both paths end in signedOut and neither sends a request.
    gate.awaitArrival();
    gate.release();
    for (auto& caller : callers)
        caller.join();
    for (auto outcome : outcomes)
        EXPECT_EQ(outcome, AuthError::Case::signedOut);
    EXPECT_FALSE(f.session->isSignedIn());
    EXPECT_EQ(f.vault->load(), std::nullopt);
    EXPECT_EQ(f.transport->requestCount(), 1u);
}

TEST(SessionRefresh, OtherFailuresKeepTheTokens) {
    Fixture f(expiringIn(10s));
    // The three failures surface differently: a 500 as a rejected AuthError, a time-out as
    // HttpError, and a 200 answer with missing fields as WireError. Unlike the 401 above, none of
    // them signs the person out.
    f.transport->answer(500, "server trouble");
    try {
        f.session->accessToken();
        ADD_FAILURE() << "no failure";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.kind(), AuthError::Case::rejected);
        EXPECT_STREQ(error.what(), "refresh answered 500: server trouble");
    }
    f.transport->fail(Platform::HttpErrorCode::timedOut);
    EXPECT_THROW(f.session->accessToken(), Platform::HttpError);
    f.transport->answer(200, "{\"access_token\":\"a\"}");
    EXPECT_THROW(f.session->accessToken(), ZorurAza::WireError);
    // Session and vault must still agree on the old pair, because the next call needs its refresh
    // token.
    EXPECT_EQ(f.session->tokens(), f.vault->load());
    EXPECT_EQ(f.session->tokens()->access, "old-access");

    // The next call tries again.
    f.transport->respondWith([](const HttpRequest&) { return tokenAnswer("later"); });
    EXPECT_EQ(f.session->accessToken(), "later");
}

TEST(SessionRefresh, ARefreshThatEndsAfterSignOutKeepsNothing) {
    Fixture f(expiringIn(10s));
    Gate gate;
    f.transport->respondWith([&](const HttpRequest&) {
        gate.pass();
        return tokenAnswer("too-late");
    });
    AuthError::Case outcome = AuthError::Case::rejected;
    std::thread caller([&] { outcome = authFailure([&] { f.session->accessToken(); }); });
    gate.awaitArrival();
    // Sign-out comes while the answer is held, so the refresh then succeeds for a session that is
    // gone. Storing that pair would sign the person in again.
    f.session->signOut();
    gate.release();
    caller.join();
    EXPECT_EQ(outcome, AuthError::Case::signedOut);
    EXPECT_FALSE(f.session->isSignedIn());
    EXPECT_EQ(f.vault->load(), std::nullopt);
}

TEST(SessionRefresh, ACancelledCallerLeavesTheRefreshRunning) {
    Fixture f(expiringIn(10s));
    Gate gate;
    f.transport->respondWith([&](const HttpRequest&) {
        gate.pass();
        return tokenAnswer("finished");
    });
    std::stop_source stop;
    std::thread caller([&] { EXPECT_THROW(f.session->accessToken(stop.get_token()), Platform::Cancelled); });
    gate.awaitArrival();
    stop.request_stop();
    // The gate is still shut here, so the caller can leave only through its stop token. If
    // accessToken waited for the answer, this join would hang.
    caller.join();
    gate.release();
    // A later caller joins the same refresh, or finds its tokens.
    EXPECT_EQ(f.session->accessToken(), "finished");
    // One request in all: cancelling a caller neither stops the refresh nor starts a second.
    EXPECT_EQ(f.transport->requestCount(), 1u);
    EXPECT_EQ(f.vault->load()->access, "finished");
}

TEST(SessionRefresh, NobodySignedInIsSaid) {
    Fixture f(std::nullopt);
    EXPECT_FALSE(f.session->isSignedIn());
    EXPECT_EQ(authFailure([&] { f.session->accessToken(); }), AuthError::Case::signedOut);
    EXPECT_EQ(authFailure([&] { f.session->personalOrg(); }), AuthError::Case::signedOut);
    EXPECT_EQ(authFailure([&] { f.session->captureLanguagePreference(); }), AuthError::Case::signedOut);
    // Each of the three calls fails before anything is sent.
    EXPECT_EQ(f.transport->requestCount(), 0u);
}

TEST(SessionRefresh, ExpiriesAtTheEdgesOfTheClock) {
    using namespace std::chrono;
    auto at = [](Tokens::Time expiresAt) { return Tokens{"old-access", "old-refresh", expiresAt, "user-1", {}}; };
    // The clock's limits do not fall on whole microseconds, so both are rounded inwards: up at the
    // low end, down at the high end. Rounding outwards would give a time the clock cannot hold.
    const Tokens::Time earliest = ceil<microseconds>(system_clock::time_point::min());
    const Tokens::Time latest = floor<microseconds>(system_clock::time_point::max());

    // Expiry minus now, in nanoseconds, would overflow for the earliest time, since it already
    // sits at the clock's lower limit. The session must still see such a token as long past due.
    Fixture early(at(earliest));
    early.transport->respondWith([](const HttpRequest&) { return tokenAnswer("new-access"); });
    EXPECT_EQ(early.session->accessToken(), "new-access");

    Fixture late(at(latest));
    EXPECT_EQ(late.session->accessToken(), "old-access");
    late.session->endSession();
    EXPECT_EQ(late.transport->requestCount(), 1u) << "still valid: the server is told";

    Fixture ended(at(earliest));
    ended.session->endSession();
    EXPECT_EQ(ended.transport->requestCount(), 0u);
}

TEST(SessionEnd, TellsTheServerOnlyWhileTheTokensAreValid) {
    // The logout call carries the access token as its bearer, so with an expired one only the
    // local state is cleared.
    Fixture expired(expiringIn(-1s));
    expired.session->endSession();
    EXPECT_EQ(expired.transport->requestCount(), 0u);
    EXPECT_FALSE(expired.session->isSignedIn());
    EXPECT_EQ(expired.vault->load(), std::nullopt);

    Fixture valid(expiringIn(1h, "valid-access"));
    // Telling the server is best effort: the time-out does not reach the caller, and the local
    // tokens go all the same.
    valid.transport->fail(Platform::HttpErrorCode::timedOut);
    valid.session->endSession();  // returns normally
    auto sent = valid.transport->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://notes.example/auth/v1/logout?scope=local");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer valid-access");
    EXPECT_FALSE(sent[0].body);
    EXPECT_FALSE(valid.session->isSignedIn());
    EXPECT_EQ(valid.vault->load(), std::nullopt);
}

TEST(SessionAdopt, AFailedSaveKeepsThePreviousState) {
    // Starts the session signed out and makes each save throw.
    struct FailingVault : ZorurAza::TokenVault {
        std::optional<Tokens> load() noexcept override { return std::nullopt; }
        void save(const Tokens&) override { throw std::runtime_error("disk full"); }
        void clear() noexcept override {}
    };
    auto http = std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{"https://notes.example/", "anon"},
                                                         std::make_shared<ScriptedTransport>());
    Session session(http, std::make_shared<FailingVault>());
    auto answer = tokenAnswer("a");
    // The vault's error must come through with the session still signed out. Tokens left in memory
    // after a failed save would make isSignedIn true with nothing stored.
    EXPECT_THROW(session.adopt({200, answer.body}), std::runtime_error);
    EXPECT_FALSE(session.isSignedIn());
}

}  // namespace
