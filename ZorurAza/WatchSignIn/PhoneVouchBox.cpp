/*
 * Keeps at most one pending challenge under a single defaults key, which receive sets or clears
 * and vouched trades for an answer. Comparing and removing happen under one lock, so two calls on
 * the same box cannot both spend one stored ask.
 */
#include "ZorurAza/WatchSignIn/PhoneVouchBox.h"

namespace ZorurAza {

std::optional<std::string> PhoneVouchBox::pending() const {
    std::lock_guard guard(lock_);
    return defaults_.string(key);
}

bool PhoneVouchBox::receive(const nlohmann::json& dictionary) {
    auto message = SignInMessage::from(dictionary);
    if (!message) return false;
    std::lock_guard guard(lock_);
    switch (message->kind()) {
        case SignInMessage::Kind::ask:
            defaults_.setString(key, message->challenge());
            return true;
        case SignInMessage::Kind::signedIn:
            defaults_.remove(key);
            return false;
        // Vouching is this side's own answer, so a received one leaves the pending challenge
        // alone.
        case SignInMessage::Kind::vouched:
            break;
    }
    return false;
}

std::optional<SignInMessage> PhoneVouchBox::vouched(const std::string& challenge) {
    std::lock_guard guard(lock_);
    auto stored = defaults_.string(key);
    if (!stored || *stored != challenge) return std::nullopt;
    defaults_.remove(key);
    return SignInMessage::vouched(challenge);
}

}  // namespace ZorurAza
