/*
 * Turns a SHA-256 digest into text through the platform's hex encoder.
 */
#include "ZorurAza/Support/HexDigest.h"

#include "Platform/Text/Hex.h"

namespace ZorurAza {

std::string hexDigest(const Platform::Sha256Digest& digest) { return Platform::hexEncode(digest); }

}  // namespace ZorurAza
