#pragma once

#include "ZorurAza/Network/JSONPoster.h"
#include "ZorurAza/Session/ProofKey.h"
#include "ZorurAza/Session/Session.h"
#include "ZorurAza/WatchSignIn/SignInMessage.h"

#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace ZorurAza {

// The watch's sign-in vouched by the phone. The watch keeps a proof-key
// verifier in its file "verifier" and shows the phone only its challenge;
// once the phone has vouched for it, the verifier is redeemed at the web
// service for the person's tokens, which go to the session. The verifier
// stands for the person's sign-in until then, so its file is 0600 and a
// folder this makes is 0700. Thread-safe: the lock guards the file and is
// never held across the request.
//
// It shares the proof-key helpers and the plain JSON poster with the web
// sign-in and the main app's hand-off, which live below it (ProofKey,
// postJSON).
class WatchSignIn {
public:
    using Pair = ProofKey::Pair;
    using PostAnswer = ZorurAza::PostAnswer;
    using Poster = JSONPoster;

    // Makes `directory` (failures ignored); reads nothing yet. `app` is the
    // web origin; the endpoint is "<app>/api/watch/sign-in".
    WatchSignIn(std::filesystem::path directory, std::string_view app, Session& session, Poster post = urlSessionPost);
    WatchSignIn(const WatchSignIn&) = delete;
    WatchSignIn& operator=(const WatchSignIn&) = delete;

    const std::filesystem::path& file() const { return file_; }
    const std::string& endpoint() const { return endpoint_; }

    // The challenge of the current verifier, made and kept when the file
    // holds none.
    std::string challenge();
    SignInMessage ask();
    // Only the phone's vouch for our own challenge.
    bool isOurs(const SignInMessage& message);
    // True when the tokens came and were kept (the verifier file is then
    // gone); false while the phone's vouch has not reached the service
    // (404). Throws WatchSignInError for any other status, and the poster's
    // and the session's failures as they come.
    bool redeem(std::stop_token stop = {});

    static bool isChallenge(std::string_view text);
    static std::string newVerifier() { return ProofKey::newPair().verifier; }
    static Pair newPair() { return ProofKey::newPair(); }
    static std::string challenge(std::string_view verifier) { return ProofKey::challenge(verifier); }
    static bool isValidVerifier(std::string_view text) { return ProofKey::isValidVerifier(text); }

    static PostAnswer urlSessionPost(const std::string& url, const Platform::Bytes& body, std::stop_token stop = {}) {
        return postJSON(url, body, stop);
    }

private:
    // The verifier, under the lock held by the caller.
    std::string currentVerifier();

    std::filesystem::path file_;
    std::string endpoint_;
    Session& session_;
    Poster post_;
    std::mutex lock_;
};

}  // namespace ZorurAza
