#pragma once

#include "Platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace Platform {

// The derivation could not run: zero rounds, zero length, or the crypto
// library refusing.
class Pbkdf2Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// PBKDF2 (RFC 8018) with HMAC-SHA256. Every round count up to 2^64-1 reaches
// the library unchanged (the older int-typed call overflows above 2^31-1).
Bytes pbkdf2HmacSha256(BytesView password, BytesView salt, std::uint64_t iterations, std::size_t length);

}  // namespace Platform
