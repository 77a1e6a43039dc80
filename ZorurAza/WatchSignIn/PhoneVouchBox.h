#pragma once

#include "Platform/Defaults/Defaults.h"
#include "ZorurAza/WatchSignIn/SignInMessage.h"

#include <nlohmann/json_fwd.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace ZorurAza {

// The phone's side of the watch sign-in: it keeps the watch's pending ask
// in the defaults until the person approves it (once) or the watch says the
// sign-in is done. Thread-safe.
class PhoneVouchBox {
public:
    static constexpr const char* key = "notes.watch.signin.ask";

    explicit PhoneVouchBox(Platform::Defaults& defaults) : defaults_(defaults) {}

    // The pending challenge.
    std::optional<std::string> pending() const;
    // An ask is kept, replacing any earlier one (true); "signin-done" clears
    // it; anything else changes nothing (false for both).
    bool receive(const nlohmann::json& dictionary);
    // The answer to send for the pending challenge when it is this one,
    // which is then spent; none otherwise.
    std::optional<SignInMessage> vouched(const std::string& challenge);

private:
    Platform::Defaults& defaults_;
    mutable std::mutex lock_;
};

}  // namespace ZorurAza
