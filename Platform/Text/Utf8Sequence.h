#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Platform {

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of
// `bytes`, which is not empty; 0 when none starts there: a stray
// continuation byte, a cut sequence, an over-long form, an encoded surrogate
// or a code point past U+10FFFF. On 0, `illFormed` (when given) receives the
// length of the maximal ill-formed part, at least 1: the bytes one U+FFFD
// stands for in a lossy reading. Inline: the bridge's line reader calls it
// for every byte past ASCII.
inline std::size_t utf8SequenceLength(std::string_view bytes, std::size_t* illFormed = nullptr) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // bounds of the second byte
    unsigned char high = 0xBF;
    if (lead < 0xC2) {  // a continuation byte, or the lead of an over-long form
        if (illFormed) *illFormed = 1;
        return 0;
    } else if (lead <= 0xDF) {
        length = 2;
    } else if (lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no over-long forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no over-long forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        if (illFormed) *illFormed = 1;
        return 0;
    }
    // The maximal ill-formed part ends before the first byte that does not
    // fit, or where the bytes end.
    const std::size_t present = bytes.size() < length ? bytes.size() : length;
    std::size_t fitting = 1;
    if (present > 1 && byte(1) >= low && byte(1) <= high) {
        fitting = 2;
        while (fitting < present && byte(fitting) >= 0x80 && byte(fitting) <= 0xBF)
            ++fitting;
    }
    if (fitting == length) return length;
    if (illFormed) *illFormed = fitting;
    return 0;
}

// Appends the UTF-8 form of `code`, a Unicode scalar value: the caller
// refuses surrogates and anything past U+10FFFF first, so what it appends is
// always well-formed. Inline: the bridge's line reader calls it for every
// escaped character.
inline void appendUtf8(std::string& into, char32_t code) {
    if (code < 0x80) {
        into += static_cast<char>(code);
    } else if (code < 0x800) {
        into += static_cast<char>(0xC0 | (code >> 6));
        into += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        into += static_cast<char>(0xE0 | (code >> 12));
        into += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        into += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        into += static_cast<char>(0xF0 | (code >> 18));
        into += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        into += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        into += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Whether all of `text` is well-formed UTF-8. The one check of the project;
// never throws.
bool isWellFormedUtf8(std::string_view text) noexcept;

}  // namespace Platform
