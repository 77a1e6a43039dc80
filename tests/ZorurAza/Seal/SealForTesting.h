#pragma once

#include "ZorurAza/Seal/Seal.h"

namespace ZorurAza {

// Sealing with a caller's nonce, for tests that need fixed bytes only.
// Only tests can include this header: a nonce used twice under one
// key gives away both payloads and the key's authentication, so every real
// seal draws a fresh one.
struct SealForTesting {
    SealForTesting() = delete;

    // Seal::sealBytes with `nonce`, which must be 12 bytes (otherwise the
    // cipher's Platform::AesGcmError).
    static Platform::Bytes sealBytes(Platform::BytesView key, const Seal::Scope& scope, Platform::BytesView payload,
                                     std::optional<std::string_view> keyID, Platform::BytesView nonce) {
        return Seal::sealWithNonce(key, scope, payload, keyID, nonce);
    }

    // Seal::sealTransit with `nonce`.
    static Platform::Bytes sealTransit(const TransitKey& transitKey, std::string_view org, std::string_view note,
                                       std::string_view id, Platform::BytesView payload, Platform::BytesView nonce) {
        return Seal::sealWithNonce(transitKey.key,
                                   Seal::Scope::CaptureTransit{std::string(org), std::string(note), std::string(id)},
                                   payload, transitKey.hex(), nonce);
    }
};

}  // namespace ZorurAza
