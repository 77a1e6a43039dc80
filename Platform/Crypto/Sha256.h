/*
 * Declares a one-call SHA-256 whose digest is a fixed array, copied and compared by value.
 */
#pragma once

#include "Platform/Bytes.h"

#include <array>
#include <cstdint>

namespace Platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(BytesView bytes);

}  // namespace Platform
