#include "standins/server/ServerProcess.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace {

using Json = nlohmann::json;

// Status 0 means that no HTTP answer came, so a failed call shows up as a wrong status in the
// caller's check.
struct Answer {
    int status = 0;
    Json body;
};

Answer call(standins::ServerProcess& server, const std::string& method, const std::string& path,
            const std::optional<std::string>& bearer, const Json& body = nullptr) {
    httplib::Client client("127.0.0.1", server.port());
    // With no bearer given the public key fills in, which is what the sign-in calls expect before
    // anyone has a token.
    httplib::Headers headers{{"apikey", server.anonKey()},
                             {"Authorization", "Bearer " + bearer.value_or(server.anonKey())}};
    // Anything but "GET" is posted. A call without a body, such as the logout, posts the JSON text
    // null.
    auto result = method == "GET" ? client.Get(path.c_str(), headers)
                                  : client.Post(path.c_str(), headers, body.dump(), "application/json");
    if (!result) return {};
    // The false turns parse exceptions off: text that is not JSON becomes a discarded value, and
    // an empty body becomes null.
    return {result->status, result->body.empty() ? Json() : Json::parse(result->body, nullptr, false)};
}

Json signIn(standins::ServerProcess& server, const std::string& email) {
    EXPECT_EQ(call(server, "POST", "/auth/v1/otp", std::nullopt, {{"email", email}, {"create_user", true}}).status,
              200);
    // The code comes from the server object, so no mail is needed. It exists only once the call
    // above has been answered.
    auto code = server.emailedCode(email);
    EXPECT_TRUE(code);
    auto answer = call(server, "POST", "/auth/v1/verify", std::nullopt,
                       {{"type", "email"}, {"email", email}, {"token", code.value_or("")}});
    EXPECT_EQ(answer.status, 200);
    return answer.body;
}

std::unique_ptr<standins::ServerProcess> serverKeeping(const std::filesystem::path& file) {
    return std::make_unique<standins::ServerProcess>(std::vector<std::string>{"--accounts", file.string()});
}

TEST(StandinServerAccountsFile, ASignInOutlivesARestartAndASignOutToo) {
    TestSupport::TemporaryFolder folder;
    const auto file = folder.path() / "accounts.json";

    auto first = serverKeeping(file);
    const Json session = signIn(*first, "ana@example.com");
    const std::string access = session.value("access_token", "");
    const std::string refresh = session.value("refresh_token", "");
    // The first server must be gone before the second starts, so that the second knows just what
    // the file kept.
    first.reset();  // ended by SIGTERM, as run-helper ends it

    auto second = serverKeeping(file);
    auto user = call(*second, "GET", "/auth/v1/user", access);
    EXPECT_EQ(user.status, 200);
    EXPECT_EQ(user.body.value("email", ""), "ana@example.com");
    auto refreshed =
        call(*second, "POST", "/auth/v1/token?grant_type=refresh_token", std::nullopt, {{"refresh_token", refresh}});
    // Stops the test here on failure, because at("user") below throws when the answer has no such
    // member.
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(refreshed.body.at("user").value("id", ""), user.body.value("id", "")) << "the same person, kept";
    const std::string renewed = refreshed.body.value("access_token", "");
    EXPECT_EQ(call(*second, "POST", "/auth/v1/logout", renewed).status, 204);
    second.reset();

    auto third = serverKeeping(file);
    EXPECT_EQ(call(*third, "GET", "/auth/v1/user", renewed).status, 401) << "the sign-out was kept";
    EXPECT_EQ(call(*third, "GET", "/auth/v1/user", access).status, 401) << "a used-up refresh ends its access token";
    // The mask drops special bits such as set-uid, leaving exactly read and write for the owner
    // (0600).
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StandinServerAccountsFile, AnUnreadableFileStopsTheServerRatherThanForgetting) {
    TestSupport::TemporaryFolder folder;
    const auto file = folder.path() / "accounts.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // server reads it.
    std::ofstream(file) << "not json";
    EXPECT_THROW(serverKeeping(file), std::exception);
}

}  // namespace
