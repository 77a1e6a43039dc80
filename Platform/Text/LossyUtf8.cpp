#include "Platform/Text/LossyUtf8.h"

#include <cstdint>

namespace Platform {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `at`, or 0 with
// `invalid` set to the length of the maximal ill-formed part to replace.
std::size_t wellFormedLength(std::string_view bytes, std::size_t at, std::size_t& invalid) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    invalid = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no over-long forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no over-long forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            invalid = i;
            return 0;
        }
        const auto next = static_cast<std::uint8_t>(bytes[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            invalid = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string lossyUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t invalid = 0;
        if (const std::size_t length = wellFormedLength(bytes, at, invalid); length > 0) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            text += replacement;
            at += invalid;
        }
    }
    return text;
}

}  // namespace Platform
