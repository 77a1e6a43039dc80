/*
 * Hashes the bytes in one OpenSSL call and throws if it fails or reports a length other than 32.
 */
#include "Platform/Crypto/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Platform {

Sha256Digest sha256(BytesView bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("sha-256 failed");
    }
    return digest;
}

}  // namespace Platform
