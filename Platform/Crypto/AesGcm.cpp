/*
 * Seals and opens messages with AES-GCM through OpenSSL's EVP interface. Both directions check
 * sizes first, start a context, feed the associated data, then the text, and deal with the tag at
 * the end, an order the cipher requires. Bad parameters throw, while a message that fails to
 * authenticate gives an empty result. No state is kept between calls, so it is up to the caller
 * never to use a nonce twice with the same key.
 */
#include "Platform/Crypto/AesGcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace Platform {
namespace {

// Lets unique_ptr free the context on every way out, throws included.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const EVP_CIPHER* cipherFor(BytesView key) {
    switch (key.size()) {
        case 16:
            return EVP_aes_128_gcm();
        case 24:
            return EVP_aes_192_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            throw AesGcmError("aes-gcm: the key must be 16, 24 or 32 bytes");
    }
}

// OpenSSL is given only a pointer to the nonce and reads 12 bytes from it, so a shorter one would
// be read past its end.
void checkNonce(BytesView nonce) {
    if (nonce.size() != AesGcm::nonceSize) throw AesGcmError("aes-gcm: the nonce must be 12 bytes");
}

void checkLength(BytesView bytes) {
    // The EVP calls take lengths as int, so a larger size would not survive the casts below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw AesGcmError("aes-gcm: input too long");
}

// Starts a context for one operation; the default IV length of these
// ciphers is the 12 bytes we use.
CipherContext start(const EVP_CIPHER* cipher, BytesView key, BytesView nonce, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) throw AesGcmError("aes-gcm: out of memory");
    const int ok = encrypt ? EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.data(), nonce.data())
                           : EVP_DecryptInit_ex(context.get(), cipher, nullptr, key.data(), nonce.data());
    if (ok != 1) throw AesGcmError("aes-gcm: the cipher could not start");
    return context;
}

// Encrypts into `ciphertext` (plaintext's size) and writes the tag.
void encryptInto(BytesView key, BytesView nonce, BytesView plaintext, BytesView associatedData,
                 std::uint8_t* ciphertext, std::uint8_t* tag) {
    const EVP_CIPHER* cipher = cipherFor(key);
    checkNonce(nonce);
    checkLength(plaintext);
    checkLength(associatedData);
    auto context = start(cipher, key, nonce, true);

    int length = 0;
    // A null output pointer marks the input as associated data: it is authenticated but produces
    // no output.
    if (!associatedData.empty() && EVP_EncryptUpdate(context.get(), nullptr, &length, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1) {
        throw AesGcmError("aes-gcm: encryption failed");
    }
    int written = 0;
    // An empty plaintext skips this step and leaves written at 0; the result is then a tag alone.
    if (!plaintext.empty() && EVP_EncryptUpdate(context.get(), ciphertext, &written, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) {
        throw AesGcmError("aes-gcm: encryption failed");
    }
    int finalLength = 0;
    // The tag can be read only after the final step. GCM adds no padding, so the total written
    // must equal the plaintext's size.
    if (EVP_EncryptFinal_ex(context.get(), ciphertext + written, &finalLength) != 1 ||
        static_cast<std::size_t>(written + finalLength) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(AesGcm::tagSize), tag) != 1) {
        throw AesGcmError("aes-gcm: encryption failed");
    }
}
}  // namespace

AesGcm::Sealed AesGcm::seal(BytesView key, BytesView nonce, BytesView plaintext, BytesView associatedData) {
    // Both buffers get their full size first, since encryptInto writes through raw pointers.
    Sealed out{Bytes(plaintext.size()), Bytes(tagSize)};
    encryptInto(key, nonce, plaintext, associatedData, out.ciphertext.data(), out.tag.data());
    return out;
}

void AesGcm::sealAppending(BytesView key, BytesView nonce, BytesView plaintext, BytesView associatedData, Bytes& out) {
    const auto at = out.size();
    // With 5 bytes in `out` and a plaintext of 20, the ciphertext fills 5 to 24 and the tag 25 to
    // 40. Growing may move the buffer, so none of the input views may point into `out`.
    out.resize(at + plaintext.size() + tagSize);
    try {
        encryptInto(key, nonce, plaintext, associatedData, out.data() + at, out.data() + at + plaintext.size());
    } catch (...) {
        out.resize(at);  // as it was; the error goes on to the caller
        throw;
    }
}

std::optional<Bytes> AesGcm::open(BytesView key, BytesView nonce, BytesView ciphertext, BytesView tag,
                                  BytesView associatedData) {
    const EVP_CIPHER* cipher = cipherFor(key);
    checkNonce(nonce);
    if (tag.size() != tagSize) throw AesGcmError("aes-gcm: the tag must be 16 bytes");
    checkLength(ciphertext);
    checkLength(associatedData);
    auto context = start(cipher, key, nonce, false);

    int length = 0;
    if (!associatedData.empty() && EVP_DecryptUpdate(context.get(), nullptr, &length, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1) {
        return std::nullopt;
    }
    // Filled before the tag is verified, so each failure below wipes it; OPENSSL_cleanse is a wipe
    // the compiler will not remove.
    Bytes plaintext(ciphertext.size());
    int written = 0;
    if (!ciphertext.empty() && EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext.data(),
                                                 static_cast<int>(ciphertext.size())) != 1) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    // OpenSSL wants a non-const tag pointer although it only reads it.
    Bytes expected(tag.begin(), tag.end());
    int finalLength = 0;
    // The expected tag must be set before the final step, which compares it with the computed one
    // and fails on a mismatch.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), expected.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &finalLength) != 1) {
        // The unauthenticated plaintext never leaves this function.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace Platform
