/*
 * Derives key bytes with OpenSSL's HKDF in a single derive call. The length is checked first, then
 * the algorithm is fetched, and the inputs travel as a parameter array handed straight to that
 * call.
 */
#include "Platform/Crypto/Hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace Platform {
namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// OSSL_PARAM takes non-const pointers for octet strings it only reads.
void* mutableData(BytesView bytes) {
    return const_cast<std::uint8_t*>(bytes.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

}  // namespace

Bytes hkdfSha256(BytesView inputKeyingMaterial, BytesView salt, BytesView info, std::size_t length) {
    // HKDF makes its output in 32-byte blocks numbered by a single byte from 1, so 255 blocks or
    // 8160 bytes are the most it can give. A length of 33 takes two blocks, the second cut to one
    // byte.
    if (length == 0 || length > 255 * 32) throw std::runtime_error("hkdf: output length out of range");
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) throw std::runtime_error("hkdf: not available");
    std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context) throw std::runtime_error("hkdf: out of memory");

    char digest[] = "SHA256";
    std::vector<OSSL_PARAM> params;
    // The parameters store pointers, not copies, so digest and the caller's views must stay alive
    // until the derive call returns. A length of 0 makes OpenSSL measure the name itself.
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(inputKeyingMaterial),
                                                       inputKeyingMaterial.size()));
    // Left out, the salt defaults to HashLen zero bytes, which is what an
    // empty salt means in RFC 5869.
    if (!salt.empty()) {
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size()));
    }
    // An absent info counts as a zero-length one, so leaving it out does not change the result.
    if (!info.empty()) {
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size()));
    }
    // The array is passed without a count, and OpenSSL reads until this end marker.
    params.push_back(OSSL_PARAM_construct_end());

    Bytes out(length);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) != 1) {
        throw std::runtime_error("hkdf: derivation failed");
    }
    return out;
}

}  // namespace Platform
