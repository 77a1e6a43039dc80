// The session's calls to the authentication service and the profile.
#include "Platform/Http/Url.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Session/Session.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

namespace {

// dump() throws on text that is not valid UTF-8, so such input fails before a request is made from
// it.
Platform::Bytes jsonBytes(const nlohmann::json& body) { return Platform::toBytes(body.dump()); }

bool succeeded(const HTTPResponse& answer) { return answer.status >= 200 && answer.status <= 299; }

}  // namespace

// The shared path of the sign-ins that are answered with tokens. A refused status, a misshapen
// answer or a failed vault save throws before the cached tokens are replaced, so an earlier
// session stays in memory.
void Session::signIn(const char* subject, const std::string& path, const nlohmann::json& body, std::stop_token stop) {
    // Serialised before anything is sent.
    Platform::Bytes bytes = jsonBytes(body);
    HTTPResponse answer = http_->send("POST", path, std::nullopt, bytes, "application/json", {}, stop);
    if (!succeeded(answer)) throw AuthError::rejected(subject, answer.status, answer.text());
    // adopt() passes no generation, so these tokens replace whatever the session holds. It also
    // raises the generation, which makes a refresh still under way discard its result.
    adopt(answer);
}

// Does not go through signIn(), because this step yields no tokens: the session stays as it is
// until verify() is called with the code the person received.
void Session::requestCode(const std::string& email, std::stop_token stop) {
    Platform::Bytes bytes = jsonBytes({{"email", email}, {"create_user", true}});
    HTTPResponse answer = http_->send("POST", "auth/v1/otp", std::nullopt, bytes, "application/json", {}, stop);
    if (!succeeded(answer)) throw AuthError::rejected("otp", answer.status, answer.text());
}

void Session::verify(const std::string& email, const std::string& code, std::stop_token stop) {
    signIn("verify", "auth/v1/verify", {{"type", "email"}, {"email", email}, {"token", code}}, stop);
}

void Session::signInWithApple(const std::string& idToken, const std::string& nonce, std::stop_token stop) {
    signIn("apple", "auth/v1/token?grant_type=id_token",
           {{"provider", "apple"}, {"id_token", idToken}, {"nonce", nonce}}, stop);
}

void Session::exchange(const std::string& code, const std::string& verifier, std::stop_token stop) {
    // The verifier must be the one whose challenge went into authorizeURL(); the server hashes it
    // and compares the two.
    signIn("pkce", "auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}}, stop);
}

std::string Session::personalOrg(std::stop_token stop) {
    // This copy supplies the user id only. Its access token may be about to expire, so the one for
    // the request comes from accessToken(), which refreshes when needed.
    std::optional<Tokens> current = tokens();
    if (!current) throw AuthError::signedOut();
    // The id is encoded: pasted as it is, an "&" in it would add filters of
    // its own to the query.
    std::string path = "rest/v1/member?select=org_id,created_at&user_id=eq." +
                       Platform::percentEncode(current->userID) + "&role=eq.owner&order=created_at.asc&limit=1";
    std::string access = accessToken(stop);
    HTTPResponse answer = http_->send("GET", path, access, std::nullopt, "application/json", {}, stop);
    if (answer.status != 200) throw AuthError::rejected("member", answer.status, answer.text());
    nlohmann::json rows = answer.json();
    // The query sorts by creation time and asks for one row, so the first row is the oldest.
    // Someone who owns no organisation gets an empty array with status 200, which is why that case
    // is told apart here and not by the status.
    if (!rows.is_array() || rows.empty() || !rows[0].is_object()) throw AuthError::noOrg();
    auto org = rows[0].find("org_id");
    if (org == rows[0].end() || !org->is_string()) throw AuthError::noOrg();
    return org->get<std::string>();
}

// A refused request throws, while a profile without a usable value gives none: a missing
// "user_metadata", a missing "capture_language" and a value that is not text all end the same way.
std::optional<std::string> Session::captureLanguagePreference(std::stop_token stop) {
    std::string access = accessToken(stop);
    HTTPResponse answer = http_->send("GET", "auth/v1/user", access, std::nullopt, "application/json", {}, stop);
    if (answer.status != 200) throw AuthError::rejected("user", answer.status, answer.text());
    nlohmann::json user = answer.json();
    if (!user.is_object()) return std::nullopt;
    auto metadata = user.find("user_metadata");
    if (metadata == user.end() || !metadata->is_object()) return std::nullopt;
    auto code = metadata->find("capture_language");
    if (code == metadata->end() || !code->is_string()) return std::nullopt;
    return code->get<std::string>();
}

void Session::setCaptureLanguagePreference(const std::optional<std::string>& code, std::stop_token stop) {
    // No choice is sent as an explicit null, {"data":{"capture_language":null}}. With the key left
    // out, the request would not mention the setting at all.
    nlohmann::json value = code ? nlohmann::json(*code) : nlohmann::json(nullptr);
    // Built before accessToken(), so text that cannot be serialised fails without setting off a
    // refresh.
    Platform::Bytes bytes = jsonBytes({{"data", {{"capture_language", value}}}});
    std::string access = accessToken(stop);
    HTTPResponse answer = http_->send("PUT", "auth/v1/user", access, bytes, "application/json", {}, stop);
    if (!succeeded(answer)) throw AuthError::rejected("user", answer.status, answer.text());
}

// Only builds the address and sends nothing. The challenge must be the hashed form from
// ProofKey::challenge(), as the method named in the query says; the verifier itself stays with the
// caller until exchange().
std::optional<std::string> Session::authorizeURL(const std::string& provider, const std::string& redirect,
                                                 const std::string& challenge) const {
    auto base = Platform::appendingPathComponents(http_->endpoint().url, {"auth", "v1", "authorize"});
    // No address can be formed from the configured endpoint.
    if (!base) return std::nullopt;
    return Platform::appendingQuery(*base, {{"provider", provider},
                                            {"redirect_to", redirect},
                                            {"code_challenge", challenge},
                                            {"code_challenge_method", "s256"}});
}

}  // namespace ZorurAza
