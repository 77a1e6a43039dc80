#pragma once

#include "Platform/Bytes.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

using EVP_PKEY = struct evp_pkey_st;

namespace Platform {

// A key that does not read as a P-256 key, or a failure inside the library.
class P256Error : public std::runtime_error {
public:
    explicit P256Error(const std::string& what) : std::runtime_error(what) {}
};

// A P-256 (secp256r1) public key for key agreement.
class P256PublicKey {
public:
    static constexpr std::size_t x963Size = 65;

    // The uncompressed X9.63 form: 0x04, x, y (65 bytes). Throws P256Error
    // for any other length or form, or a point that is not on the curve.
    static P256PublicKey fromX963(BytesView bytes);

    Bytes x963() const;

    friend bool operator==(const P256PublicKey& a, const P256PublicKey& b) { return a.x963() == b.x963(); }

private:
    friend class P256PrivateKey;
    explicit P256PublicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

// A P-256 private key for key agreement (ECDH). Immutable; copies share
// the same key.
class P256PrivateKey {
public:
    static constexpr std::size_t scalarSize = 32;

    // A fresh key from the system's random source.
    static P256PrivateKey generate();

    // The 32-byte big-endian private scalar; throws P256Error when it is 0
    // or not below the group order.
    static P256PrivateKey fromRawScalar(BytesView scalar);

    // A PEM private-key block (PKCS#8 "PRIVATE KEY" or SEC 1 "EC PRIVATE
    // KEY"), unencrypted; throws P256Error unless it holds a P-256 key.
    static P256PrivateKey fromPem(std::string_view pem);

    // The PKCS#8 (RFC 5958) PEM block, with its public key.
    std::string pkcs8Pem() const;

    // The 32-byte big-endian private scalar.
    Bytes rawScalar() const;

    P256PublicKey publicKey() const;

    // ECDH: the 32-byte x coordinate of the shared point.
    Bytes sharedSecret(const P256PublicKey& peer) const;

private:
    explicit P256PrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace Platform
