#pragma once

#include "Platform/Bytes.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace Platform {

// A parameter the cipher cannot take (a key that is not 16, 24 or 32 bytes,
// a nonce that is not 12 bytes) or a failure inside the cipher library.
class AesGcmError : public std::runtime_error {
public:
    explicit AesGcmError(const std::string& what) : std::runtime_error(what) {}
};

// AES in Galois/Counter Mode (NIST SP 800-38D) with a 96-bit nonce and a
// 128-bit tag; AES-128, -192 or -256 by the key's length.
struct AesGcm {
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;

    struct Sealed {
        Bytes ciphertext;
        Bytes tag;  // tagSize bytes
    };

    // Throws AesGcmError for a key or nonce of the wrong size.
    static Sealed seal(BytesView key, BytesView nonce, BytesView plaintext, BytesView associatedData);
    // The same, the ciphertext and then the tag appended to `out`, so that a
    // large plaintext is not held a second time in a buffer of its own. On a
    // throw `out` is as it was.
    static void sealAppending(BytesView key, BytesView nonce, BytesView plaintext, BytesView associatedData,
                              Bytes& out);

    // None when authentication fails (wrong key, nonce, associated data, or
    // altered ciphertext or tag); no plaintext is handed out then. Throws
    // AesGcmError for a key or nonce of the wrong size, or a tag that is not
    // tagSize bytes.
    static std::optional<Bytes> open(BytesView key, BytesView nonce, BytesView ciphertext, BytesView tag,
                                     BytesView associatedData);
};

}  // namespace Platform
