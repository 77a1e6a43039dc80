/*
 * Makes the verifier and challenge of a proof-key sign-in and checks the form of a verifier. The
 * challenge hashes the verifier's encoded text, not the random bytes behind it.
 */
#include "ZorurAza/Session/ProofKey.h"

#include "Platform/Bytes.h"
#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Crypto/Sha256.h"
#include "Platform/Text/Base64.h"

#include <algorithm>

namespace ZorurAza::ProofKey {

Pair newPair() {
    std::string verifier = Platform::base64UrlEncode(Platform::randomBytes(32));
    // Computed before the verifier is moved into the pair, since the move may leave it empty.
    std::string challengeText = challenge(verifier);
    return {std::move(verifier), std::move(challengeText)};
}

std::string challenge(std::string_view verifier) {
    return Platform::base64UrlEncode(Platform::sha256(Platform::asBytes(verifier)));
}

bool isValidVerifier(std::string_view text) {
    // 32 bytes are 256 bits; at 6 bits a character, unpadded, that makes 43, the shortest length
    // accepted here.
    if (text.size() < 43 || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '~' || c == '-';
    });
}

}  // namespace ZorurAza::ProofKey
