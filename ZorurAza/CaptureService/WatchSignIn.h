#pragma once

#include "ZorurAza/Network/JSONPoster.h"
#include "ZorurAza/Session/ProofKey.h"

#include <stop_token>
#include <string>
#include <string_view>

namespace ZorurAza {

// The watch's sign-in vouched by the phone. It offers the proof-key helpers
// and the plain JSON poster that it shares with the web sign-in and the main
// app's hand-off, which live below it (ProofKey, postJSON).
struct WatchSignIn {
    using Pair = ProofKey::Pair;
    using PostAnswer = ZorurAza::PostAnswer;
    using Poster = JSONPoster;

    static Pair newPair() { return ProofKey::newPair(); }
    static std::string challenge(std::string_view verifier) { return ProofKey::challenge(verifier); }
    static bool isValidVerifier(std::string_view text) { return ProofKey::isValidVerifier(text); }

    static PostAnswer urlSessionPost(const std::string& url, const Platform::Bytes& body, std::stop_token stop = {}) {
        return postJSON(url, body, stop);
    }
};

}  // namespace ZorurAza
