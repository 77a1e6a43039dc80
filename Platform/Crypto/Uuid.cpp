/*
 * Makes a UUID from 16 random bytes by fixing the version and variant bits and then cutting the
 * hex text into groups.
 */
#include "Platform/Crypto/Uuid.h"

#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Text/Hex.h"

namespace Platform {

std::string newUuid() {
    Bytes bytes = randomBytes(16);
    // Puts version 4 in the high half and keeps the low half random: 0xb7 becomes 0x47.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    // Sets the top two bits to 10, the standard variant: 0xff becomes 0xbf.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    const std::string hex = hexEncode(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace Platform
