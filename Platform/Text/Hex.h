#pragma once

#include "Platform/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// Two lower-case hexadecimal digits per byte, in byte order, no separator.
std::string hexEncode(BytesView bytes);

// Reads hexadecimal digits of either case; none for an odd length or any
// other character.
std::optional<Bytes> hexDecode(std::string_view text);

}  // namespace Platform
