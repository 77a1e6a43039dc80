/*
 * Defines an owning and a borrowed form of raw bytes, with conversions from and to text that keep
 * each byte as it is.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Raw bytes as every layer passes them around.
using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

// Copies nothing, so the text must outlive the view.
inline BytesView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes toBytes(std::string_view text) {
    auto view = asBytes(text);
    return {view.begin(), view.end()};
}

inline std::string toString(BytesView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace Platform
