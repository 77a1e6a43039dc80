// The main app's web service: "api/mac/sign-in" exchanges a one-time
// verifier for the offering person's tokens.
#include "standins/server/Accounts.h"
#include "standins/server/Procedures.h"

#include <mutex>

namespace standins {

namespace {

struct PendingSignIns {
    std::mutex lock;
    std::map<std::string, std::string> byVerifier;  // verifier -> the person to mint tokens for
};

}  // namespace

void addMacSignInRoutes(StandinServer& server) {
    auto pending = std::make_shared<PendingSignIns>();
    StandinServer* s = &server;
    server.addRoute("POST", "api/mac/sign-in", [s, pending](const Request& r) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("verifier") || !body["verifier"].is_string()) {
            return Reply::text(400, "a verifier is needed");
        }
        std::string userID;
        {
            std::lock_guard guard(pending->lock);
            auto found = pending->byVerifier.find(body["verifier"].get<std::string>());
            if (found == pending->byVerifier.end()) return Reply::text(404, "no pending sign-in");
            userID = found->second;
            pending->byVerifier.erase(found);
        }
        return Reply::json(200, s->accounts().mint(userID));
    });

    // A test's main app offers a sign-in: {"email", "verifier"}, and
    // optionally "mint_for" (another e-mail) to answer with someone else's
    // tokens. Answers {"person": the offering person's id}.
    server.addRoute("POST", "_control/mac-offer", [s, pending](const Request& r) {
        auto body = nlohmann::json::parse(r.body);
        auto person = s->accounts().ensure(body.at("email").get<std::string>());
        auto minted = body.contains("mint_for") ? s->accounts().ensure(body["mint_for"].get<std::string>()) : person;
        std::lock_guard guard(pending->lock);
        pending->byVerifier[body.at("verifier").get<std::string>()] = minted.id;
        return Reply::json(200, {{"person", person.id}, {"email", person.email}});
    });
}

}  // namespace standins
