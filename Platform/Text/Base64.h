#pragma once

#include "Platform/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// Standard alphabet with "=" padding and no line breaks.
std::string base64Encode(BytesView bytes);

// Strict reading of the standard form: only the standard alphabet, a length
// that is a multiple of four, correct padding and zero bits after the last
// byte; none otherwise.
std::optional<Bytes> base64Decode(std::string_view text);

// The same reading after every white-space character has been removed, for
// values that may have been wrapped or indented on the way.
std::optional<Bytes> base64DecodeIgnoringWhitespace(std::string_view text);

// URL-safe alphabet ("-" and "_") without padding (RFC 4648 section 5).
std::string base64UrlEncode(BytesView bytes);

// Reads the URL-safe alphabet, with or without padding.
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace Platform
