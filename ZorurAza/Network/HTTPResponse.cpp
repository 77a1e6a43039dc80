#include "ZorurAza/Network/HTTPResponse.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `at`, or 0 with
// `invalid` set to the length of the maximal ill-formed part to replace.
std::size_t wellFormedLength(Platform::BytesView bytes, std::size_t at, std::size_t& invalid) {
    std::uint8_t lead = bytes[at];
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
        std::uint8_t next = bytes[at + i];
        std::uint8_t from = i == 1 ? low : 0x80;
        std::uint8_t to = i == 1 ? high : 0xBF;
        if (next < from || next > to) {
            invalid = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string HTTPResponse::lossyText(Platform::BytesView bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t invalid = 0;
        std::size_t length = wellFormedLength(bytes, at, invalid);
        if (length > 0) {
            text.append(reinterpret_cast<const char*>(bytes.data() + at), length);
            at += length;
        } else {
            text += replacement;
            at += invalid;
        }
    }
    return text;
}

std::string HTTPResponse::text() const { return lossyText(data); }

nlohmann::json HTTPResponse::json() const {
    if (status >= 200 && status <= 299 && data.empty()) return nullptr;
    return nlohmann::json::parse(data.begin(), data.end());
}

}  // namespace ZorurAza
