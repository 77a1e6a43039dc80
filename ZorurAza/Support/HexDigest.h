#pragma once

#include "Platform/Crypto/Sha256.h"

#include <string>

namespace ZorurAza {

// A SHA-256 digest as 64 lower-case hexadecimal digits, in byte order.
std::string hexDigest(const Platform::Sha256Digest& digest);

}  // namespace ZorurAza
