#pragma once

#include <string>
#include <string_view>

namespace ZorurAza {

// The watch's sign-in vouched by the phone. Its proof-key helpers (RFC 7636,
// S256) also serve the web sign-in and the main app's hand-off.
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
};

}  // namespace ZorurAza
