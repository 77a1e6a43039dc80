/*
 * Wraps and unwraps key bytes with AES key wrap through OpenSSL's EVP cipher calls. Both public
 * functions check the input size and hand over to run, which picks the cipher from the length of
 * the key-encryption key, feeds the input in one update and cuts the output to what was written.
 * Wrapping turns a refusal into AesKeyWrapError, while unwrapping reports it as none.
 */
#include "Platform/Crypto/AesKeyWrap.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace Platform {

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using UniqueCipher = std::unique_ptr<EVP_CIPHER, CipherFree>;
using UniqueCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The unit of key wrap in bytes, and also how much longer the wrapped form is: 16 bytes of data
// give 24.
constexpr std::size_t blockSize = 8;

// The key length alone selects the AES variant. The result is never null, as an unknown length or
// a failed fetch throws.
UniqueCipher fetchWrapCipher(std::size_t kekSize) {
    const char* name = nullptr;
    switch (kekSize) {
        case 16:
            name = "AES-128-WRAP";
            break;
        case 24:
            name = "AES-192-WRAP";
            break;
        case 32:
            name = "AES-256-WRAP";
            break;
        default:
            throw AesKeyWrapError("aes key wrap needs a key of 16, 24 or 32 bytes");
    }
    UniqueCipher cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    if (!cipher) throw AesKeyWrapError("aes key wrap is not available");
    return cipher;
}

// Runs one wrap or unwrap; false when the cipher refuses the input (for an
// unwrap that is the integrity check failing).
bool run(BytesView kek, BytesView input, bool encrypt, Bytes& output) {
    auto cipher = fetchWrapCipher(kek.size());
    UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw AesKeyWrapError("aes key wrap could not start");
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // A null initial value selects RFC 3394's default.
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), kek.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) {
        throw AesKeyWrapError("aes key wrap could not start");
    }
    // Sized for wrapping, the longer case. Unwrapping 24 bytes starts with a 32-byte buffer that
    // the last resize cuts to 16.
    output.assign(input.size() + blockSize, 0);
    int written = 0;
    // The cast to int cannot overflow because both callers pass the size through isWholeBlocks
    // first.
    if (EVP_CipherUpdate(ctx.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
        written < 0) {
        return false;
    }
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(ctx.get(), output.data() + written, &finalWritten) != 1) return false;
    output.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(finalWritten));
    return true;
}

// The upper limit leaves room for the extra block, so that the output length still fits the int
// OpenSSL counts in. With a least of 16, a size of 24 passes and 20 does not.
bool isWholeBlocks(std::size_t size, std::size_t least) {
    return size >= least && size % blockSize == 0 && size <= static_cast<std::size_t>(INT_MAX) - blockSize;
}

}  // namespace

Bytes aesKeyWrap(BytesView kek, BytesView data) {
    if (!isWholeBlocks(data.size(), 2 * blockSize)) {
        throw AesKeyWrapError("aes key wrap needs at least 16 bytes in whole 8-byte blocks");
    }
    Bytes output;
    if (!run(kek, data, true, output) || output.size() != data.size() + blockSize) {
        throw AesKeyWrapError("aes key wrap failed");
    }
    return output;
}

std::optional<Bytes> aesKeyUnwrap(BytesView kek, BytesView wrapped) {
    fetchWrapCipher(kek.size());  // a wrong key size is the caller's fault, not a failed check
    // The shortest wrap output is 24 bytes, two data blocks plus the added one, so anything
    // shorter is refused without running the cipher.
    if (!isWholeBlocks(wrapped.size(), 3 * blockSize)) return std::nullopt;
    Bytes output;
    if (!run(kek, wrapped, false, output) || output.size() != wrapped.size() - blockSize) {
        std::fill(output.begin(), output.end(), 0);
        return std::nullopt;
    }
    return output;
}

}  // namespace Platform
