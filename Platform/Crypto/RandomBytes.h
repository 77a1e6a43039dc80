#pragma once

#include "Platform/Bytes.h"

#include <cstddef>

namespace Platform {

// Bytes from the system's cryptographic random source. Throws
// std::runtime_error("the system random source failed") when it cannot
// deliver; no caller can go on without them.
Bytes randomBytes(std::size_t count);

}  // namespace Platform
