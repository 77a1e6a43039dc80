#include "standins/server/ServerProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

// A plain client that speaks to the stand-in as the library would.
httplib::Result get(standins::ServerProcess& server, const std::string& path, bool withKey = true) {
    // The result converts to false when no HTTP answer came, so callers check it before they read
    // a status.
    httplib::Client client("127.0.0.1", server.port());
    httplib::Headers headers;
    if (withKey) headers.emplace("apikey", server.anonKey());
    return client.Get(path.c_str(), headers);
}

TEST(StandinServer, AsksForThePublicKeyOutsideTheMainAppsService) {
    standins::ServerProcess server;
    auto withoutKey = get(server, "/auth/v1/user", false);
    ASSERT_TRUE(withoutKey);
    EXPECT_EQ(withoutKey->status, 401);

    auto unknown = get(server, "/no/such/path");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST(StandinServer, SignInCallsNeedThePublicKeyAsBearer) {
    standins::ServerProcess server;
    httplib::Client client("127.0.0.1", server.port());
    const std::string body = R"({"email":"ana@example.com","create_user":true})";
    // The apikey header is right in all three cases, so the Authorization header alone decides the
    // status.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 401},
        {"Bearer not-a-key", 401},
        {"Bearer " + server.anonKey(), 200},
    };
    for (const auto& [authorization, status] : cases) {
        httplib::Headers headers{{"apikey", server.anonKey()}};
        // The empty case sends no Authorization header at all, which is not the same as sending an
        // empty one.
        if (authorization) headers.emplace("Authorization", *authorization);
        auto answer = client.Post("/auth/v1/otp", headers, body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status) << authorization.value_or("(none)");
    }
    EXPECT_TRUE(server.emailedCode("ana@example.com")) << "only the call with the key mails a code";
}

TEST(StandinServer, RefusesForAsManyCallsAsTold) {
    standins::ServerProcess server;
    // The pattern has no leading slash, yet it matches /no/such/path. With times 2, calls one and
    // two get 503 and the third gets 404.
    server.control("rules", {{"path", "no/*"}, {"action", "refuse"}, {"status", 503}, {"body", "busy"}, {"times", 2}});
    for (int call = 0; call < 2; ++call) {
        auto answer = get(server, "/no/such/path");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503);
        EXPECT_EQ(answer->body, "busy");
    }
    auto after = get(server, "/no/such/path");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
}

TEST(StandinServer, DropsTheConnectionAndForgetsRulesWhenCleared) {
    standins::ServerProcess server;
    // Without times the rule stays in force, so the second call is dropped as well, until
    // clearRules.
    server.control("rules", {{"path", "no/such/path"}, {"action", "drop"}});
    EXPECT_FALSE(get(server, "/no/such/path"));
    EXPECT_FALSE(get(server, "/no/such/path"));

    server.clearRules();
    auto after = get(server, "/no/such/path");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
}

TEST(StandinServer, DelaysTheAnswer) {
    standins::ServerProcess server;
    server.control("rules", {{"path", "no/such/path"}, {"action", "delay"}, {"ms", 300}, {"times", 1}});
    // Read after the server is up, so its start-up time cannot pass for the delay.
    auto start = std::chrono::steady_clock::now();
    auto answer = get(server, "/no/such/path");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    // Only a lower bound is checked, since a busy machine may take longer than 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(StandinServer, RefusesAnUnknownControlAction) {
    standins::ServerProcess server;
    EXPECT_THROW(server.control("rules", {{"path", "x"}, {"action", "explode"}}), std::runtime_error);
}

}  // namespace
