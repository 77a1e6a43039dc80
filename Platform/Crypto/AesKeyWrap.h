#pragma once

#include "Platform/Bytes.h"

#include <optional>
#include <stdexcept>

namespace Platform {

// A key wrap that cannot run at all: a key-encryption key that is not 16, 24
// or 32 bytes, data that is not a whole number of 8-byte blocks (at least
// two), or the crypto library failing.
class AesKeyWrapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// AES key wrap (RFC 3394) with the default initial value A6A6A6A6A6A6A6A6.
// The output is 8 bytes longer than the data.
Bytes aesKeyWrap(BytesView kek, BytesView data);

// The reverse of aesKeyWrap. None when the integrity check fails (another
// key, altered bytes) or the wrapped bytes cannot be a wrap output; throws
// AesKeyWrapError only for a key-encryption key of a wrong size or a failing
// crypto library.
std::optional<Bytes> aesKeyUnwrap(BytesView kek, BytesView wrapped);

}  // namespace Platform
