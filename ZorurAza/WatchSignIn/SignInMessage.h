#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza {

// The messages of the watch's sign-in between watch and phone, carried as
// dictionaries of texts: the watch asks the phone to vouch for a challenge,
// the phone vouches for it, and the sign-in is done.
class SignInMessage {
public:
    enum class Kind { ask, vouched, signedIn };
    static constexpr std::string_view kindPrefix = "signin-";

    static SignInMessage ask(std::string challenge) { return {Kind::ask, std::move(challenge)}; }
    static SignInMessage vouched(std::string challenge) { return {Kind::vouched, std::move(challenge)}; }
    static SignInMessage signedIn() { return {Kind::signedIn, {}}; }

    // Reads a received dictionary (a JSON object of any values); none for a
    // bad kind or a missing or malformed challenge.
    static std::optional<SignInMessage> from(const nlohmann::json& dictionary);
    // "kind" is a text that begins with "signin-", valid or not: such
    // messages go to the sign-in, apart from the others on the channel.
    static bool isSignIn(const nlohmann::json& dictionary);

    Kind kind() const { return kind_; }
    // Empty for signedIn.
    const std::string& challenge() const { return challenge_; }
    std::map<std::string, std::string> dictionary() const;

    bool operator==(const SignInMessage&) const = default;

private:
    SignInMessage(Kind kind, std::string challenge) : kind_(kind), challenge_(std::move(challenge)) {}

    Kind kind_;
    std::string challenge_;
};

}  // namespace ZorurAza
