#pragma once

#include "Platform/Bytes.h"

namespace standins {

// The shape of a sealed value: version 1 (the version byte, a 12-byte nonce
// and a 16-byte tag around the text) or, where `allowKeyID`, version 2 (with
// a 16-byte key id before the nonce). The stand-in cannot open it; it only
// refuses what no sealer writes.
inline bool isSealedValue(Platform::BytesView bytes, bool allowKeyID) {
    if (bytes.empty()) return false;
    if (bytes[0] == 1) return bytes.size() >= 1 + 12 + 16;
    return allowKeyID && bytes[0] == 2 && bytes.size() >= 1 + 16 + 12 + 16;
}

}  // namespace standins
