/*
 * Creates, imports, exports and uses P-256 keys held as OpenSSL EVP_PKEY objects. Key bytes from
 * outside are turned into parameters and go through fromParams, which builds and checks the key,
 * while PEM text is parsed and checked in fromPem. Both key classes keep a shared pointer to the
 * key, so copies are cheap and the last owner frees it. The small deleters release OpenSSL objects
 * on every way out, including throws, and each failure of the library surfaces as P256Error.
 */
#include "Platform/Crypto/P256.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <climits>

namespace Platform {
namespace {

// OpenSSL's own name for the curve. It views a literal, so its data ends in a zero byte and can be
// passed as a C string.
constexpr std::string_view groupName = "prime256v1";

struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
// Clears the number before freeing it, since it may hold a private scalar.
struct BignumFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// Takes over the caller's reference. Should the shared pointer fail to allocate its count, it
// still frees the key.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }

// Wipes a copy of secret bytes however its scope is left.
class WipeOnExit {
public:
    // Keeps a reference, so the bytes must be declared before the guard and outlive it.
    explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    // The address and size are read only here. Growing the vector after the guard is made could
    // move it and leave the old storage unwiped, so its size has to stay fixed.
    ~WipeOnExit() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

private:
    Bytes& bytes_;
};

Group p256Group() {
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group) throw P256Error("p-256: the curve is not available");
    return group;
}

// The key type is tested first because a group name makes sense just for EC keys. A key whose
// group has no name, or one too long for the buffer, counts as not P-256.
bool isP256(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "EC") != 1) return false;
    char name[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) != 1) {
        return false;
    }
    return std::string_view(name, length) == groupName;
}

// The key's public point as the library holds it (which may be compressed).
Bytes encodedPublicPoint(EVP_PKEY* key) {
    std::size_t length = 0;
    // With a null buffer the call only reports the size needed; the second call fills a buffer of
    // that size.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) != 1 || length == 0) {
        throw P256Error("p-256: the key has no public point");
    }
    Bytes out(length);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) != 1) {
        throw P256Error("p-256: the key has no public point");
    }
    out.resize(length);
    return out;
}

// Builds a key from OSSL parameters; `selection` is EVP_PKEY_PUBLIC_KEY or
// EVP_PKEY_KEYPAIR.
std::shared_ptr<EVP_PKEY> fromParams(OSSL_PARAM* params, int selection) {
    // One test covers a failed allocation, a refused parameter and a missing result, so callers
    // see the same error for each.
    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &raw, selection, params) != 1 || raw == nullptr) {
        throw P256Error("p-256: not a valid key");
    }
    // Owned before the checks below, so that a key that fails them is freed by the throw.
    auto key = own(raw);
    PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // A key pair is tested for its public point belonging to its scalar, a lone public key for
    // being a valid point of the curve. Comparing with 1 matters: OpenSSL can also return negative
    // values, which would pass as true.
    const bool valid = check && (selection == EVP_PKEY_KEYPAIR ? EVP_PKEY_pairwise_check(check.get())
                                                               : EVP_PKEY_public_check(check.get())) == 1;
    if (!valid) throw P256Error("p-256: not a valid key");
    return key;
}

}  // namespace

P256PublicKey P256PublicKey::fromX963(BytesView bytes) {
    // The size is compared first, so an empty view is never indexed. A compressed point, 33 bytes
    // starting with 0x02 or 0x03, is refused here.
    if (bytes.size() != x963Size || bytes[0] != 0x04) throw P256Error("p-256: not an uncompressed public key");
    // The parameter constructor takes a non-const pointer, so it gets a copy of the caller's
    // bytes.
    Bytes point(bytes.begin(), bytes.end());
    char name[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end(),
    };
    return P256PublicKey(fromParams(params, EVP_PKEY_PUBLIC_KEY));
}

Bytes P256PublicKey::x963() const {
    const Bytes encoded = encodedPublicPoint(key_.get());
    if (encoded.size() == x963Size && encoded[0] == 0x04) return encoded;
    // Keys read from elsewhere may carry a compressed point.
    auto group = p256Group();
    // Decoding a compressed point recovers y from x and the sign bit in the first byte; encoding
    // it again writes both coordinates in full. A 33-byte input thus comes out as 65 bytes, which
    // also lets the equality operator compare keys held in different forms.
    Point point(EC_POINT_new(group.get()));
    Bytes out(x963Size);
    if (!point || EC_POINT_oct2point(group.get(), point.get(), encoded.data(), encoded.size(), nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) !=
            x963Size) {
        throw P256Error("p-256: the public point does not encode");
    }
    return out;
}

P256PrivateKey P256PrivateKey::generate() {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", groupName.data());
    if (raw == nullptr) throw P256Error("p-256: key generation failed");
    return P256PrivateKey(own(raw));
}

P256PrivateKey P256PrivateKey::fromRawScalar(BytesView scalar) {
    if (scalar.size() != scalarSize) throw P256Error("p-256: a private scalar is 32 bytes");
    auto group = p256Group();
    // Uses OpenSSL's secure heap when the process has set one up.
    Bignum d(BN_secure_new());
    if (!d || BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr) {
        throw P256Error("p-256: out of memory");
    }
    // Valid scalars run from 1 to the order minus 1. Zero would give the point at infinity, and a
    // value at or above the order would repeat the public point of a smaller one.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        throw P256Error("p-256: the private scalar is out of range");
    }
    // The library does not derive the public point from the scalar itself.
    Point publicPoint(EC_POINT_new(group.get()));
    Bytes point(P256PublicKey::x963Size);
    // With the last point and factor null, this multiplies just the curve's generator by d, which
    // is the public point. The encoder returns the number of bytes written, or 0 on failure, so
    // the comparison catches both an error and a short result.
    if (!publicPoint || EC_POINT_mul(group.get(), publicPoint.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), publicPoint.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(),
                           nullptr) != point.size()) {
        throw P256Error("p-256: the public point could not be made");
    }
    // OSSL_PARAM wants the scalar in native byte order.
    Bytes native(scalarSize);
    // Declared after native, so it is destroyed first, while the bytes still exist.
    const WipeOnExit wipeNative{native};
    // Pads to the full 32 bytes, so a small scalar keeps its fixed width: on a little-endian
    // machine the scalar 1 becomes a 1 followed by 31 zeros.
    if (BN_bn2nativepad(d.get(), native.data(), static_cast<int>(native.size())) != static_cast<int>(scalarSize)) {
        throw P256Error("p-256: the private scalar is out of range");
    }
    char name[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name, 0),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.data(), native.size()),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end(),
    };
    return P256PrivateKey(fromParams(params, EVP_PKEY_KEYPAIR));
}

P256PrivateKey P256PrivateKey::fromPem(std::string_view pem) {
    // The memory BIO takes its length as an int, and a negative one would make it read up to a
    // zero byte instead.
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) throw P256Error("p-256: not a private key");
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw P256Error("p-256: out of memory");
    // Refuse encrypted blocks instead of prompting for a pass phrase.
    auto noPassphrase = [](char*, int, int, void*) -> int { return -1; };
    EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
    if (raw == nullptr) throw P256Error("p-256: not a private key");
    auto key = own(raw);
    // The PEM reader accepts other key types and curves too, so this has to be settled before the
    // key is used.
    if (!isP256(key.get())) throw P256Error("p-256: not a P-256 key");
    Bignum d;
    {
        // Starting from null makes OpenSSL allocate the number, which then belongs to the caller.
        // The scalar is fetched to show that the key has one, and d holds it so that it is cleared
        // on return.
        BIGNUM* bn = nullptr;
        if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &bn) != 1) {
            throw P256Error("p-256: not a private key");
        }
        d.reset(bn);
    }
    PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) throw P256Error("p-256: not a valid key");
    return P256PrivateKey(std::move(key));
}

std::string P256PrivateKey::pkcs8Pem() const {
    // The secure-memory BIO clears its buffer when freed.
    Bio bio(BIO_new(BIO_s_secmem()));
    // The null cipher means the block is written unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw P256Error("p-256: the key could not be exported");
    }
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || data == nullptr) throw P256Error("p-256: the key could not be exported");
    return std::string(data, static_cast<std::size_t>(length));
}

Bytes P256PrivateKey::rawScalar() const {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &bn) != 1) {
        throw P256Error("p-256: the key has no private scalar");
    }
    Bignum d(bn);
    Bytes out(scalarSize);
    // Leading zeros are kept: the scalar 1 gives 31 zero bytes and then 1. This is the form
    // fromRawScalar reads, so the two round-trip.
    if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != static_cast<int>(scalarSize)) {
        throw P256Error("p-256: the key has no private scalar");
    }
    return out;
}

// Shares the whole key object instead of building a public-only one; P256PublicKey hands out
// nothing but its public point.
P256PublicKey P256PrivateKey::publicKey() const { return P256PublicKey(key_); }

Bytes P256PrivateKey::sharedSecret(const P256PublicKey& peer) const {
    // The order is fixed: init, then the peer, then a call with a null buffer for the size, then
    // the derivation itself. The 1 passed with the peer asks OpenSSL to validate its key before
    // use.
    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(context.get(), peer.key_.get(), 1) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length == 0) {
        throw P256Error("p-256: key agreement failed");
    }
    Bytes secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) throw P256Error("p-256: key agreement failed");
    // The first length is an upper bound, so the buffer is cut to what the second call reports.
    secret.resize(length);
    return secret;
}

}  // namespace Platform
