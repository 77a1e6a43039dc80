/*
 * Takes Session through sign-in, profile calls, refresh and sign-out, mostly against a local
 * server process, and over a scripted transport where the exact request or an odd answer matters.
 * Tests steer the server with control calls, for instance rules that refuse or drop a request, and
 * then read the result from the session, the vault or the text of the AuthError. A proof-key
 * sign-in also needs a plain HTTP client, which plays the browser between authorizeURL and
 * exchange.
 */
#include "Platform/Http/ScriptedTransport.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "standins/server/ServerProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using ZorurAza::AuthError;
using ZorurAza::Session;
using ZorurAza::WireError;

// A session against the stand-in server, retrying without waiting.
struct Signing {
    // Declaration order matters: the initialiser of session reads the address and key of server
    // and shares vault. Members are destroyed in reverse, so the server outlives the session that
    // talks to it.
    standins::ServerProcess server;
    std::shared_ptr<ZorurAza::MemoryVault> vault = std::make_shared<ZorurAza::MemoryVault>();
    Session session{std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{server.baseURL(), server.anonKey()},
                                                             nullptr, ZorurAza::SupabaseHTTP::defaultRetryDelays,
                                                             [](std::chrono::nanoseconds, std::stop_token) {}),
                    vault};

    void signInByCode(const std::string& email) {
        session.requestCode(email);
        auto code = server.emailedCode(email);
        // A failed ASSERT returns from this helper only, not from the test that called it. The
        // test goes on without a signed-in session, which is why ByEmailedCode asserts isSignedIn
        // itself.
        ASSERT_TRUE(code);
        session.verify(email, *code);
    }
};

// The description of the AuthError the call throws.
std::string refusal(const std::function<void()>& call) {
    // Only AuthError becomes text; other exception types leave the helper and fail the test.
    try {
        call();
    } catch (const AuthError& error) {
        return error.what();
    }
    // Matches none of the expected messages, so a call that wrongly succeeds shows up in the
    // comparison.
    return "(no AuthError)";
}

TEST(SignIn, ByEmailedCode) {
    Signing s;
    s.signInByCode("ana@example.com");
    ASSERT_TRUE(s.session.isSignedIn());
    auto tokens = *s.session.tokens();
    EXPECT_EQ(tokens.email, "ana@example.com");
    EXPECT_EQ(s.vault->load(), tokens);
    // Well beyond the 60 s refresh window, so the accessToken call below returns the same token
    // without a refresh.
    EXPECT_GT(tokens.expiresAt, std::chrono::system_clock::now() + std::chrono::minutes(59));
    EXPECT_EQ(s.session.accessToken(), tokens.access);
}

TEST(SignIn, RefusalsNameTheCallStatusAndBody) {
    Signing s;
    s.session.requestCode("bo@example.com");
    // The messages are built from the call's name, the status and the raw body, so each comparison
    // pins all three.
    EXPECT_EQ(refusal([&] { s.session.verify("bo@example.com", "000000x"); }),
              "verify answered 403: {\"code\":403,\"message\":\"token has expired or is invalid\"}");
    EXPECT_FALSE(s.session.isSignedIn());

    s.server.control("rules", {{"path", "auth/v1/otp"}, {"action", "refuse"}, {"status", 503}, {"body", "busy"}});
    EXPECT_EQ(refusal([&] { s.session.requestCode("bo@example.com"); }), "otp answered 503: busy");
    // The last part of the identity token is its nonce, n1 here. The call passes another one, so
    // the server refuses the pair.
    EXPECT_EQ(refusal([&] { s.session.signInWithApple("apple:bo@example.com:n1", "other-nonce"); }),
              "apple answered 400: {\"error\":\"invalid_grant\",\"error_description\":\"bad id token or nonce\"}");
    // The verifier has a valid form, 43 allowed characters, so the refusal can only be about the
    // unknown code.
    EXPECT_EQ(refusal([&] { s.session.exchange("no-such-code", std::string(43, 'a')); }),
              "pkce answered 404: {\"code\":404,\"message\":\"invalid flow state, no valid flow state found\"}");
}

TEST(SignIn, WrongShapedAnswersStoreNothing) {
    Signing s;
    // With status 200 the answer gets past the status check and has to fail on its shape: the user
    // object has no id.
    s.server.control("rules", {{"path", "auth/v1/token"},
                               {"action", "refuse"},
                               {"status", 200},
                               {"body", "{\"access_token\":\"a\",\"refresh_token\":\"r\",\"user\":{}}"}});
    try {
        s.session.signInWithApple("apple:cy@example.com:n", "n");
        ADD_FAILURE() << "a token answer without a user id signed in";
    } catch (const WireError& error) {
        EXPECT_STREQ(error.what(), "unexpected shape: auth token response");
    }
    EXPECT_FALSE(s.session.isSignedIn());
    EXPECT_EQ(s.vault->load(), std::nullopt);
}

TEST(SignIn, ACallWhoseConnectionBrokeIsNotSentAgain) {
    Signing s;
    // The rule drops one connection only, so a second attempt would get through and leave an
    // emailed code. None is found, which shows the call was sent once although the session's
    // transport has retry delays.
    s.server.control("rules", {{"path", "auth/v1/otp"}, {"action", "drop"}, {"times", 1}});
    EXPECT_THROW(s.session.requestCode("di@example.com"), Platform::HttpError);
    EXPECT_EQ(s.server.emailedCode("di@example.com"), std::nullopt);
}

TEST(SignIn, WithAnIdentityToken) {
    Signing s;
    s.session.signInWithApple("apple:eve@example.com:nonce-1", "nonce-1");
    EXPECT_EQ(s.session.tokens()->email, "eve@example.com");
}

TEST(SignIn, ByProofKeyExchangeAfterTheWebSignIn) {
    Signing s;
    s.server.control("authorize-as", {{"email", "fay@example.com"}});
    std::string verifier(43, 'v');
    std::string challenge = "7w_YNF9DSfIdPf_pRjSq646_kPr-2-o9NAl16JGghdM";  // base64url SHA-256 of 43 "v"s
    auto address = s.session.authorizeURL("apple", "tavo-helper://auth-callback", challenge);
    ASSERT_TRUE(address);
    // The callback address is percent-encoded, its "://" becoming %3A%2F%2F, so it stays a single
    // query value.
    EXPECT_EQ(*address, s.server.baseURL() +
                            "auth/v1/authorize?provider=apple&redirect_to=tavo-helper%3A%2F%2Fauth-callback"
                            "&code_challenge=" +
                            challenge + "&code_challenge_method=s256");

    // The browser's part: the server sends it back to the callback with a code.
    httplib::Client browser("127.0.0.1", s.server.port());
    // The base URL ends in a slash. Cutting at its size minus one keeps that slash, so the client
    // gets a path that starts with /auth/v1/authorize.
    auto answer = browser.Get(address->substr(s.server.baseURL().size() - 1).c_str());
    ASSERT_TRUE(answer);
    // The client does not follow redirects by default, so the 302 itself comes back and the code
    // can be read from its Location header.
    ASSERT_EQ(answer->status, 302);
    std::string location = answer->get_header_value("Location");
    const std::string head = "tavo-helper://auth-callback?code=";
    ASSERT_TRUE(location.starts_with(head)) << location;
    std::string code = location.substr(head.size());

    // The code is genuine, but the hash of 43 "w"s is not the challenge saved with it. Holding the
    // code without the matching verifier must not sign anyone in.
    EXPECT_EQ(refusal([&] { s.session.exchange(code, std::string(43, 'w')); }),
              "pkce answered 403: {\"code\":403,\"message\":\"code challenge does not match previously saved code "
              "verifier\"}");
    EXPECT_FALSE(s.session.isSignedIn());
}

TEST(SignIn, ProofKeyExchangeSucceedsWithTheMatchingVerifier) {
    Signing s;
    s.server.control("authorize-as", {{"email", "gus@example.com"}});
    std::string verifier(43, 'v');
    auto address =
        s.session.authorizeURL("apple", "tavo-helper://auth-callback", "7w_YNF9DSfIdPf_pRjSq646_kPr-2-o9NAl16JGghdM");
    httplib::Client browser("127.0.0.1", s.server.port());
    auto answer = browser.Get(address->substr(s.server.baseURL().size() - 1).c_str());
    ASSERT_TRUE(answer);
    std::string location = answer->get_header_value("Location");
    // The 5 skips "code=" itself; the rest of the address is taken as the code.
    s.session.exchange(location.substr(location.find("code=") + 5), verifier);
    EXPECT_EQ(s.session.tokens()->email, "gus@example.com");
}

TEST(Profile, TheOldestOwnedOrganisation) {
    Signing s;
    s.signInByCode("hal@example.com");
    std::string id = s.session.tokens()->userID;
    EXPECT_FALSE(s.session.personalOrg().empty()) << "a new person owns one organisation";

    // The earliest membership is only a member row, and the older of the two owned ones is listed
    // last. Taking the first row, or ignoring the role, would each pick the wrong organisation.
    s.server.control("users",
                     {{"email", "hal@example.com"},
                      {"memberships",
                       {{{"org_id", "org-newer"}, {"role", "owner"}, {"created_at", "2024-05-01T00:00:00.000Z"}},
                        {{"org_id", "org-member"}, {"role", "member"}, {"created_at", "2020-01-01T00:00:00.000Z"}},
                        {{"org_id", "org-older"}, {"role", "owner"}, {"created_at", "2023-01-01T00:00:00.000Z"}}}}});
    EXPECT_EQ(s.session.personalOrg(), "org-older");

    // With only a member row left the call fails, and does not fall back to an organisation the
    // person merely joined.
    s.server.control("users", {{"email", "hal@example.com"},
                               {"memberships", {{{"org_id", "org-member"}, {"role", "member"}, {"created_at", "x"}}}}});
    EXPECT_EQ(refusal([&] { s.session.personalOrg(); }), "the account belongs to no org");
}

TEST(Profile, APersonIdCannotRewriteTheMemberQuery) {
    Signing s;
    // An id that, pasted unencoded, would turn the filter to "member" rows.
    s.server.control("users",
                     {{"email", "ivy@example.com"},
                      {"id", "ivy&role=eq.member"},
                      {"memberships",
                       {{{"org_id", "org-owned"}, {"role", "owner"}, {"created_at", "2024-01-01T00:00:00.000Z"}},
                        {{"org_id", "org-joined"}, {"role", "member"}, {"created_at", "2020-01-01T00:00:00.000Z"}}}}});
    s.signInByCode("ivy@example.com");
    // The id is kept exactly as the server sent it; the encoding is applied only when the query is
    // built.
    EXPECT_EQ(s.session.tokens()->userID, "ivy&role=eq.member");
    EXPECT_EQ(s.session.personalOrg(), "org-owned");
}

TEST(Profile, OnlyExactly200IsAnAnswer) {
    auto transport = std::make_shared<Platform::ScriptedTransport>();
    // An hour of validity keeps accessToken from refreshing, so the first recorded request is the
    // member query itself.
    auto vault = std::make_shared<ZorurAza::MemoryVault>(ZorurAza::Tokens{
        "acc", "ref",
        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now() + std::chrono::hours(1)), "u 1",
        std::nullopt});
    Session session(
        std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{"https://n.example/", "anon"}, transport), vault);
    // The body would yield an organisation, so only the status can cause the refusal.
    transport->answer(206, "[{\"org_id\":\"o\"}]");
    EXPECT_EQ(refusal([&] { session.personalOrg(); }), "member answered 206: [{\"org_id\":\"o\"}]");
    auto sent = transport->requests().at(0);
    // The space in "u 1" is sent as %20. Filter, order and limit are all left to the server.
    EXPECT_EQ(sent.url,
              "https://n.example/rest/v1/member?select=org_id,created_at&user_id=eq.u%201&role=eq.owner"
              "&order=created_at.asc&limit=1");
    EXPECT_EQ(sent.header("Authorization"), "Bearer acc");

    // The first row is taken as it comes, relying on the order asked for in the query, even if
    // more rows arrive than the limit allows.
    transport->answer(200, "[{\"org_id\":\"first\"},{\"org_id\":\"second\"}]");
    EXPECT_EQ(session.personalOrg(), "first");
    // An empty list, an object in place of the list, an org_id that is a number and a row that is
    // no object all read as having no organisation.
    for (const char* body : {"[]", "{}", "[{\"org_id\":5}]", "[3]"}) {
        transport->answer(200, body);
        EXPECT_EQ(refusal([&] { session.personalOrg(); }), "the account belongs to no org") << body;
    }
    // Text that is not JSON is told apart from JSON of the wrong shape: the parser's own exception
    // comes through.
    transport->answer(200, "not json");
    EXPECT_THROW(session.personalOrg(), nlohmann::json::parse_error);
    transport->answer(201, "{}");
    EXPECT_EQ(refusal([&] { session.captureLanguagePreference(); }), "user answered 201: {}");
}

TEST(Profile, CaptureLanguagePreference) {
    Signing s;
    s.signInByCode("jo@example.com");
    EXPECT_EQ(s.session.captureLanguagePreference(), std::nullopt);
    s.session.setCaptureLanguagePreference("de");
    EXPECT_EQ(s.session.captureLanguagePreference(), "de");
    s.session.setCaptureLanguagePreference(std::nullopt);
    EXPECT_EQ(s.session.captureLanguagePreference(), std::nullopt) << "null clears it";

    // A stored value of another type, here the number 7, reads as no preference and does not
    // throw.
    s.server.control("users", {{"email", "jo@example.com"}, {"user_metadata", {{"capture_language", 7}}}});
    EXPECT_EQ(s.session.captureLanguagePreference(), std::nullopt);
}

TEST(Profile, TheSetterSendsNullToClear) {
    auto transport = std::make_shared<Platform::ScriptedTransport>();
    auto vault = std::make_shared<ZorurAza::MemoryVault>(ZorurAza::Tokens{
        "acc", "ref",
        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now() + std::chrono::hours(1)), "u",
        std::nullopt});
    Session session(
        std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{"https://n.example/", "anon"}, transport), vault);
    transport->answer(200, "{}");
    session.setCaptureLanguagePreference(std::nullopt);
    auto sent = transport->requests().at(0);
    EXPECT_EQ(sent.method, "PUT");
    // Clearing must send the key with an explicit null; a body without the key would not compare
    // equal.
    EXPECT_EQ(nlohmann::json::parse(*sent.body), nlohmann::json::parse(R"({"data":{"capture_language":null}})"));
    transport->answer(422, "bad");
    EXPECT_EQ(refusal([&] { session.setCaptureLanguagePreference("xx"); }), "user answered 422: bad");
}

TEST(Refresh, AgainstTheServerRotatesTheRefreshToken) {
    Signing s;
    // Tokens that live 30 seconds are always due for a refresh.
    s.server.control("expires-in", {{"seconds", 30}});
    s.signInByCode("kim@example.com");
    // A copy taken before the refresh replaces the pair. It serves as the comparison below and
    // later as the outdated login.
    auto first = *s.session.tokens();
    // The 30 seconds are inside the 60 s window, so this call goes to the server and brings back a
    // new access token and a new refresh token.
    std::string access = s.session.accessToken();
    EXPECT_NE(access, first.access);
    EXPECT_NE(s.session.tokens()->refresh, first.refresh);
    EXPECT_EQ(s.vault->load(), s.session.tokens());

    // A vault still holding the used-up refresh token is signed out at once.
    auto stale = std::make_shared<ZorurAza::MemoryVault>(first);
    Session other(std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{s.server.baseURL(), s.server.anonKey()}),
                  stale);
    // These tokens are due as well, so this session sends the used-up refresh token. The refusal
    // empties its vault and reaches the caller as a plain sign-out.
    EXPECT_EQ(refusal([&] { other.accessToken(); }), "not signed in");
    EXPECT_EQ(stale->load(), std::nullopt);
}

TEST(Refresh, EndSessionEndsItAtTheServer) {
    Signing s;
    s.signInByCode("lu@example.com");
    // Saved before endSession drops the tokens, so the server can be asked about it directly, past
    // the session.
    std::string access = s.session.accessToken();
    s.session.endSession();
    EXPECT_FALSE(s.session.isSignedIn());
    httplib::Client client("127.0.0.1", s.server.port());
    auto answer = client.Get("/auth/v1/user", {{"apikey", s.server.anonKey()}, {"Authorization", "Bearer " + access}});
    ASSERT_TRUE(answer);
    // The token had not run out yet, so the 401 shows that the server ended the session and not
    // only this client.
    EXPECT_EQ(answer->status, 401);
}

}  // namespace
