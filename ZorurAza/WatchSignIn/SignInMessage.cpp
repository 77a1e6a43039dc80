/*
 * Translates sign-in messages to and from dictionaries whose "kind" entry decides the case.
 * Reading checks the object, then the kind, then the challenge, so a challenge from received data
 * has passed WatchSignIn::isChallenge; the factories themselves check nothing. isSignIn is wider
 * than from: "signin-other" counts as a sign-in message, yet from answers none.
 */
#include "ZorurAza/WatchSignIn/SignInMessage.h"

#include "ZorurAza/WatchSignIn/WatchSignIn.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

std::optional<SignInMessage> SignInMessage::from(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return std::nullopt;
    auto kind = dictionary.find("kind");
    if (kind == dictionary.end() || !kind->is_string()) return std::nullopt;
    const auto& text = kind->get_ref<const std::string&>();
    // Decided before the challenge is looked up, so a challenge sent along is ignored.
    if (text == "signin-done") return signedIn();
    // Turning other kinds away here leaves exactly two for the returns at the end.
    if (text != "signin-ask" && text != "signin-vouched") return std::nullopt;
    auto challenge = dictionary.find("challenge");
    if (challenge == dictionary.end() || !challenge->is_string() ||
        !WatchSignIn::isChallenge(challenge->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    if (text == "signin-ask") return ask(challenge->get<std::string>());
    return vouched(challenge->get<std::string>());
}

bool SignInMessage::isSignIn(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return false;
    auto kind = dictionary.find("kind");
    return kind != dictionary.end() && kind->is_string() && kind->get_ref<const std::string&>().starts_with(kindPrefix);
}

std::map<std::string, std::string> SignInMessage::dictionary() const {
    switch (kind_) {
        case Kind::ask:
            return {{"kind", "signin-ask"}, {"challenge", challenge_}};
        case Kind::vouched:
            return {{"kind", "signin-vouched"}, {"challenge", challenge_}};
        case Kind::signedIn:
            return {{"kind", "signin-done"}};
    }
    return {};
}

}  // namespace ZorurAza
