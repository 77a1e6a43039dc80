/*
 * Stretches a password into key bytes with OpenSSL's PBKDF2. Zero rounds and zero length are
 * refused before the library is touched, and the rest is a parameter array passed to one derive
 * call that does all the rounds.
 */
#include "Platform/Crypto/Pbkdf2.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace Platform {

namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

}  // namespace

Bytes pbkdf2HmacSha256(BytesView password, BytesView salt, std::uint64_t iterations, std::size_t length) {
    if (iterations == 0) throw Pbkdf2Error("pbkdf2 needs at least one round");
    if (length == 0) throw Pbkdf2Error("pbkdf2 needs an output length");
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
    if (!kdf) throw Pbkdf2Error("pbkdf2 is not available");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) throw Pbkdf2Error("pbkdf2 could not start");

    // OpenSSL's parameter array wants non-const pointers; it only reads them.
    char digest[] = "SHA256";
    int pkcs5 = 1;  // plain RFC 8018: no lower bounds on salt, rounds or length
    // The parameter keeps a pointer to a 64-bit value, so this copy must live until the derive
    // call.
    std::uint64_t rounds = iterations;
    // An empty view may have a null data pointer. This byte lends the parameter a real address,
    // and as the size stays 0 it is not read as input.
    unsigned char empty = 0;
    auto* pass = password.empty() ? &empty : const_cast<unsigned char*>(password.data());
    auto* saltBytes = salt.empty() ? &empty : const_cast<unsigned char*>(salt.data());
    // Built over pointers to the locals above and the caller's bytes, so none of them may change
    // or go away before the derivation ends.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pass, password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltBytes, salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &rounds),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        throw Pbkdf2Error("pbkdf2 failed");
    }
    return out;
}

}  // namespace Platform
