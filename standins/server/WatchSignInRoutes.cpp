// The main app's web service: "api/watch/sign-in" redeems a watch's
// verifier once the phone has vouched for its challenge.
#include "Platform/Crypto/Sha256.h"
#include "Platform/Text/Base64.h"
#include "standins/server/Accounts.h"
#include "standins/server/Procedures.h"

#include <map>
#include <mutex>

namespace standins {

namespace {

struct WatchVouches {
    std::mutex lock;
    std::map<std::string, std::string> byChallenge;  // challenge -> the person to mint tokens for
};

}  // namespace

void addWatchSignInRoutes(StandinServer& server) {
    auto vouches = std::make_shared<WatchVouches>();
    StandinServer* s = &server;
    // 404 until vouched for, then one token answer: the vouch is spent.
    server.addRoute("POST", "api/watch/sign-in", [s, vouches](const Request& r) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("verifier") || !body["verifier"].is_string()) {
            return Reply::text(400, "a verifier is needed");
        }
        std::string challenge =
            Platform::base64UrlEncode(Platform::sha256(Platform::asBytes(body["verifier"].get<std::string>())));
        std::string userID;
        {
            std::lock_guard guard(vouches->lock);
            auto found = vouches->byChallenge.find(challenge);
            if (found == vouches->byChallenge.end()) return Reply::text(404, "not vouched for");
            userID = found->second;
            vouches->byChallenge.erase(found);
        }
        return Reply::json(200, s->accounts().mint(userID));
    });

    // The phone vouches: {"challenge", "email"}. Answers {"person": id}.
    server.addRoute("POST", "_control/watch-vouch", [s, vouches](const Request& r) {
        auto body = nlohmann::json::parse(r.body);
        auto person = s->accounts().ensure(body.at("email").get<std::string>());
        std::lock_guard guard(vouches->lock);
        vouches->byChallenge[body.at("challenge").get<std::string>()] = person.id;
        return Reply::json(200, {{"person", person.id}});
    });
}

}  // namespace standins
