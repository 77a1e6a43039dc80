/*
 * Turns bytes into Base64 text and back, in the standard and the URL-safe alphabet. Both encoders
 * share one loop, told apart by alphabet and padding. Both decoders strip at most two "=" and hand
 * the bare symbols to one bit-buffer loop, each with a reverse table built on first use. The
 * standard reader insists on the one canonical spelling, while the URL reader lets the leftover
 * bits be anything.
 */
#include "Platform/Text/Base64.h"

#include <array>
#include <cctype>

namespace Platform {
namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(BytesView bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The last one or two bytes sit at the top of the 24-bit group with zeros below: the
        // single byte 0x4D gives symbols 19 and 16, "TQ", then "==" when padding is on.
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
        if (pad) out.append(rest == 1 ? 2 : 1, '=');
    }
    return out;
}

std::array<int, 256> reverseOf(std::string_view alphabet) {
    std::array<int, 256> table{};
    // -1 marks bytes outside the alphabet, "=" among them, so padding left inside the text fails
    // the decode.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

enum class UnusedBits { mustBeZero, ignored };

// Decodes unpadded symbols; `text` holds no "=".
std::optional<Bytes> decodeSymbols(std::string_view text, const std::array<int, 256>& table, UnusedBits unused) {
    // A lone symbol past the groups of four carries 6 bits, too few for a byte; two or three carry
    // one or two bytes.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = table[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        // Bytes already written run off the top of the unsigned buffer; at most 6 bits are still
        // pending after a symbol.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
        }
    }
    // The last symbol's bits below the final byte: an encoder leaves them
    // zero, so other values would give a second spelling of the same bytes
    // ("QR==" for "QQ==").
    if (unused == UnusedBits::mustBeZero && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string base64Encode(BytesView bytes) { return encode(bytes, standardAlphabet, true); }

std::optional<Bytes> base64Decode(std::string_view text) {
    static const auto table = reverseOf(standardAlphabet);
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // With the cap at two, "A===" keeps one "=" and is refused by the table.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    return decodeSymbols(text.substr(0, text.size() - padding), table, UnusedBits::mustBeZero);
}

std::optional<Bytes> base64DecodeIgnoringWhitespace(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    }
    return base64Decode(compact);
}

std::string base64UrlEncode(BytesView bytes) { return encode(bytes, urlAlphabet, false); }

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    static const auto table = reverseOf(urlAlphabet);
    // "QQ==" and "QQ" both read, but "QQ=" keeps its "=" and is refused.
    if (text.size() % 4 == 0) {
        std::size_t padding = 0;
        while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
            ++padding;
        text = text.substr(0, text.size() - padding);
    }
    return decodeSymbols(text, table, UnusedBits::ignored);
}

}  // namespace Platform
