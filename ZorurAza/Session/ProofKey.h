#pragma once

#include <string>
#include <string_view>

namespace ZorurAza {

// The proof-key pair of RFC 7636 with its S256 method: a random verifier that
// stays here and its challenge, which is sent first. The web sign-in, the
// main app's hand-off and the watch's sign-in all use it.
namespace ProofKey {

struct Pair {
    std::string verifier;
    std::string challenge;
};

// A fresh 43-character verifier of 32 random bytes and its challenge.
Pair newPair();
// base64url (no padding) of the SHA-256 of the verifier's UTF-8 bytes.
std::string challenge(std::string_view verifier);
// 43 to 128 characters of A-Z a-z 0-9 . _ ~ -
bool isValidVerifier(std::string_view text);

}  // namespace ProofKey

}  // namespace ZorurAza
