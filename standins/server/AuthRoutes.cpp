// The authentication service: e-mailed codes, the token grants, the web
// sign-in's authorize step, the user and sign-out.
#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Crypto/Sha256.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "standins/server/Accounts.h"
#include "standins/server/Procedures.h"

#include <mutex>

namespace standins {

namespace {

// What authorize leaves for the "pkce" grant: the challenge that the verifier must hash to, and
// the person who will be signed in.
struct AuthorizeCode {
    std::string challenge;
    std::string userID;
};

// Shared by the handlers for as long as the routes exist, and kept in memory only. The lock guards
// the other three members; the handlers release it before they call into Accounts, so the two
// locks are never nested.
struct AuthState {
    std::mutex lock;
    std::map<std::string, std::string> codes;  // e-mail -> the code mailed last
    std::map<std::string, AuthorizeCode> authorizeCodes;
    std::string authorizeAs = "apple-person@example.com";
};

// Reads four random bytes as one big-endian number and keeps its last six decimal digits. Bytes 00
// 0F 42 6A are 1000042, the remainder is 42, and the padding makes it "000042". The remainder has
// at most six digits, so the padding length cannot wrap below zero.
std::string sixDigits() {
    auto bytes = Platform::randomBytes(4);
    std::uint32_t value = 0;
    for (auto byte : bytes)
        value = (value << 8) | byte;
    std::string digits = std::to_string(value % 1000000);
    return std::string(6 - digits.size(), '0') + digits;
}

// Parses without exceptions: malformed JSON, or JSON that is not an object, becomes an empty
// object. The handlers then answer it as they answer missing fields.
nlohmann::json bodyOf(const Request& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    return body.is_object() ? body : nlohmann::json::object();
}

// A missing key and a value that is not a string both give none, so the callers need only one
// check.
std::optional<std::string> textAt(const nlohmann::json& body, const char* key) {
    auto found = body.find(key);
    if (found == body.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The sign-in calls are made before anybody is signed in: their bearer is the
// public client key (a live access token would do as well).
bool bearerKnown(StandinServer& server, const Request& request) {
    return request.caller.bearer == server.anonKey() || request.caller.userID.has_value();
}

Reply unknownBearer() { return Reply::error(401, "invalid JWT: the bearer is neither the key nor a session"); }

Reply otp(StandinServer& server, AuthState& state, const Request& request) {
    if (!bearerKnown(server, request)) return unknownBearer();
    auto body = bodyOf(request);
    auto email = textAt(body, "email");
    if (!email || email->find('@') == std::string::npos) return Reply::error(400, "an email address is needed");
    // A known address gets a code whatever "create_user" says; a new one needs it to be true.
    if (!server.accounts().byEmail(*email) && body.value("create_user", false) != true) {
        return Reply::error(422, "signups not allowed for otp");
    }
    server.accounts().ensure(*email);
    std::string code = sixDigits();
    {
        std::lock_guard guard(state.lock);
        // A second request overwrites the first code, so only the latest one for an address works.
        state.codes[*email] = code;
    }
    // The stand-in's mail: the one secret it writes to its log.
    server.log("otp: code " + code + " mailed to " + *email);
    return Reply::json(200, nlohmann::json::object());
}

Reply verify(StandinServer& server, AuthState& state, const Request& request) {
    if (!bearerKnown(server, request)) return unknownBearer();
    auto body = bodyOf(request);
    auto email = textAt(body, "email");
    auto token = textAt(body, "token");
    // An absent "type" compares unequal to "email" and is refused here as well.
    if (textAt(body, "type") != "email" || !email || !token) return Reply::error(400, "type, email and token needed");
    {
        std::lock_guard guard(state.lock);
        auto found = state.codes.find(*email);
        if (found == state.codes.end() || found->second != *token) {
            return Reply::error(403, "token has expired or is invalid");
        }
        // A code works once. A wrong token returns before this line and leaves the code in place
        // for another try.
        state.codes.erase(found);
    }
    auto person = server.accounts().byEmail(*email);
    // The address can have lost its person since the code was mailed, when "_control/users" gave
    // that id another e-mail.
    if (!person) return Reply::error(403, "token has expired or is invalid");
    return Reply::json(200, server.accounts().mint(person->id));
}

// Refusals in this shape carry "error" and "error_description" fields, which token uses for grants
// it finds invalid.
Reply grantError(int status, const std::string& description) {
    return Reply::json(status, {{"error", "invalid_grant"}, {"error_description", description}});
}

Reply token(StandinServer& server, AuthState& state, const Request& request) {
    if (!bearerKnown(server, request)) return unknownBearer();
    auto grant = request.queryValue("grant_type").value_or("");
    auto body = bodyOf(request);
    if (grant == "refresh_token") {
        auto refresh = textAt(body, "refresh_token");
        // Taking the refresh token also ends the access token paired with it, and mint then makes
        // a new pair. Sending the same refresh token again gets the 400 below.
        auto userID = refresh ? server.accounts().takeRefresh(*refresh) : std::nullopt;
        if (!userID) return grantError(400, "invalid refresh token");
        return Reply::json(200, server.accounts().mint(*userID));
    }
    if (grant == "id_token") {
        // The stand-in's identity token: "apple:" + e-mail + ":" + nonce.
        auto provider = textAt(body, "provider");
        auto idToken = textAt(body, "id_token").value_or("");
        auto nonce = textAt(body, "nonce").value_or("");
        const std::string head = "apple:";
        const std::string tail = ":" + nonce;
        // The size check demands at least one character between head and tail, and stops the two
        // from sharing a colon: with nonce "n1", "apple:n1" matches both ends but has 8 characters
        // where more than 9 are needed.
        if (provider != "apple" || nonce.empty() || !idToken.starts_with(head) || !idToken.ends_with(tail) ||
            idToken.size() <= head.size() + tail.size()) {
            return grantError(400, "bad id token or nonce");
        }
        // Cuts out the middle: "apple:ann:n1" with nonce "n1" has 12 characters, less 6 for the
        // head and 3 for the tail, which leaves the 3 of "ann". A new address gets a person here
        // without being asked for.
        auto person = server.accounts().ensure(idToken.substr(head.size(), idToken.size() - head.size() - tail.size()));
        return Reply::json(200, server.accounts().mint(person.id));
    }
    if (grant == "pkce") {
        auto code = textAt(body, "auth_code");
        auto verifier = textAt(body, "code_verifier");
        if (!code || !verifier) return grantError(400, "auth_code and code_verifier needed");
        AuthorizeCode found;
        {
            std::lock_guard guard(state.lock);
            auto it = state.authorizeCodes.find(*code);
            if (it == state.authorizeCodes.end())
                return Reply::error(404, "invalid flow state, no valid flow state found");
            // Copied and erased under the lock, so two requests cannot both use one code. This
            // comes before the verifier is checked, so a wrong verifier uses up the code too and a
            // retry gets the 404.
            found = it->second;
            state.authorizeCodes.erase(it);
        }
        // The challenge is the base64url text of the SHA-256 of the verifier, the S256 method that
        // authorize insists on.
        std::string challenge = Platform::base64UrlEncode(Platform::sha256(Platform::asBytes(*verifier)));
        if (challenge != found.challenge) {
            return Reply::error(403, "code challenge does not match previously saved code verifier");
        }
        return Reply::json(200, server.accounts().mint(found.userID));
    }
    return Reply::error(400, "unsupported grant_type");
}

// Shows no sign-in page: it signs in whichever address authorizeAs holds and redirects at once
// with a code. It does not look at the bearer. The code is worth nothing without the verifier
// behind the challenge stored with it.
Reply authorize(StandinServer& server, AuthState& state, const Request& request) {
    auto provider = request.queryValue("provider");
    auto redirect = request.queryValue("redirect_to");
    auto challenge = request.queryValue("code_challenge");
    auto method = request.queryValue("code_challenge_method").value_or("");
    if (provider != "apple") return Reply::error(400, "unsupported provider");
    if (!redirect || redirect->empty() || !challenge || challenge->empty()) {
        return Reply::error(400, "redirect_to and code_challenge needed");
    }
    if (method != "s256" && method != "S256") return Reply::error(400, "unsupported code_challenge_method");
    std::string email;
    {
        // The address is copied out so that the lock is free while ensure runs; it is taken again
        // below to store the code.
        std::lock_guard guard(state.lock);
        email = state.authorizeAs;
    }
    auto person = server.accounts().ensure(email);
    std::string code = Platform::hexEncode(Platform::randomBytes(16));
    {
        std::lock_guard guard(state.lock);
        state.authorizeCodes[code] = {*challenge, person.id};
    }
    Reply reply = Reply::empty(302);
    // The code joins any query already there: "cb" becomes "cb?code=..." and "cb?x=1" becomes
    // "cb?x=1&code=...".
    reply.headers.emplace("Location",
                          *redirect + (redirect->find('?') == std::string::npos ? "?" : "&") + "code=" + code);
    return reply;
}

Reply getUser(StandinServer& server, const Request& request) {
    if (!request.caller.userID) return Reply::error(401, "invalid jwt");
    auto person = server.accounts().byID(*request.caller.userID);
    // A token can outlast its person's id, since "_control/users" may move the person to another
    // one.
    if (!person) return Reply::error(404, "user not found");
    return Reply::json(200, Accounts::userJSON(*person));
}

Reply putUser(StandinServer& server, const Request& request) {
    if (!request.caller.userID) return Reply::error(401, "invalid jwt");
    // Unlike bodyOf, this refuses a body that is not an object instead of reading it as empty.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return Reply::error(400, "a json object is needed");
    auto data = body.find("data");
    if (data != body.end() && !data->is_object()) return Reply::error(400, "data must be an object");
    // Without "data" an empty object is merged, which changes nothing and answers with the user as
    // it stands.
    auto person =
        server.accounts().updateMetadata(*request.caller.userID, data != body.end() ? *data : nlohmann::json::object());
    if (!person) return Reply::error(404, "user not found");
    return Reply::json(200, Accounts::userJSON(*person));
}

Reply logout(StandinServer& server, const Request& request) {
    if (!request.caller.userID) return Reply::error(401, "invalid jwt");
    // Ends only the session of this bearer; other sessions of the same person go on.
    server.accounts().revoke(request.caller.bearer);
    return Reply::empty(204);
}

}  // namespace

// The handlers share one state through the shared_ptr they capture, so it lives as long as the
// last of them. The server is captured as a plain pointer and must outlive the routes.
void addAuthRoutes(StandinServer& server) {
    auto state = std::make_shared<AuthState>();
    StandinServer* s = &server;
    server.addRoute("POST", "auth/v1/otp", [s, state](const Request& r) { return otp(*s, *state, r); });
    server.addRoute("POST", "auth/v1/verify", [s, state](const Request& r) { return verify(*s, *state, r); });
    server.addRoute("POST", "auth/v1/token", [s, state](const Request& r) { return token(*s, *state, r); });
    server.addRoute("GET", "auth/v1/authorize", [s, state](const Request& r) { return authorize(*s, *state, r); });
    server.addRoute("GET", "auth/v1/user", [s](const Request& r) { return getUser(*s, r); });
    server.addRoute("PUT", "auth/v1/user", [s](const Request& r) { return putUser(*s, r); });
    server.addRoute("POST", "auth/v1/logout", [s](const Request& r) { return logout(*s, r); });

    // Controls for tests.
    server.addRoute("POST", "_control/users", [s](const Request& r) {
        // This parse throws on malformed JSON, unlike bodyOf, and put throws when "email" is
        // missing.
        auto person = s->accounts().put(nlohmann::json::parse(r.body));
        nlohmann::json answer = Accounts::userJSON(person);
        // Added by hand, because userJSON leaves the memberships out.
        answer["memberships"] = person.memberships;
        return Reply::json(200, answer);
    });
    server.addRoute("POST", "_control/expires-in", [s](const Request& r) {
        s->accounts().setExpiresIn(nlohmann::json::parse(r.body).at("seconds").get<double>());
        return Reply::empty();
    });
    server.addRoute("POST", "_control/authorize-as", [state](const Request& r) {
        std::lock_guard guard(state->lock);
        // A body without a text "email" throws before the assignment, so the earlier address
        // stays.
        state->authorizeAs = nlohmann::json::parse(r.body).at("email").get<std::string>();
        return Reply::empty();
    });
}

}  // namespace standins
