#pragma once

#include "Platform/Bytes.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ZorurAza {

// The watch's sign-in vouched by the phone. Its proof-key helpers (RFC 7636,
// S256) also serve the web sign-in and the main app's hand-off, and its plain
// JSON poster serves the hand-off's exchange.
struct WatchSignIn {
    struct Pair {
        std::string verifier;
        std::string challenge;
    };

    // A fresh 43-character verifier of 32 random bytes and its challenge.
    static Pair newPair();
    // base64url (no padding) of the SHA-256 of the verifier's UTF-8 bytes.
    static std::string challenge(std::string_view verifier);
    // 43 to 128 characters of A-Z a-z 0-9 . _ ~ -
    static bool isValidVerifier(std::string_view text);

    // What a poster hands back: the HTTP status (0 when the answer is not an
    // HTTP one) and the answer's bytes.
    struct PostAnswer {
        int status = 0;
        Platform::Bytes body;
    };
    // Posts JSON bytes to an address. Throws the transport's failure.
    using Poster = std::function<PostAnswer(const std::string& url, const Platform::Bytes& body, std::stop_token stop)>;

    // The plain poster: one POST with "Content-Type: application/json", the
    // body as given and a 30-second time-out, through the process's shared
    // HTTP transport, never retried. Throws Platform::HttpError.
    static PostAnswer urlSessionPost(const std::string& url, const Platform::Bytes& body, std::stop_token stop = {});
};

}  // namespace ZorurAza
