#pragma once

#include "Platform/Bytes.h"

#include <cstddef>

namespace Platform {

// HKDF (RFC 5869) with SHA-256: extract with `salt` (empty means the RFC's
// string of zero bytes), expand with `info` to `length` bytes (at most
// 255 * 32). Throws std::runtime_error when the length is out of range or
// the library fails.
Bytes hkdfSha256(BytesView inputKeyingMaterial, BytesView salt, BytesView info, std::size_t length);

}  // namespace Platform
