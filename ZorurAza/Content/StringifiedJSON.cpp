#include "ZorurAza/Content/StringifiedJSON.h"

#include <cstdio>

namespace ZorurAza {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence that starts at `index`, or 0 when
// the bytes there are not one. `consumed` then tells how many bytes form the
// broken sequence (its maximal valid prefix, at least one byte).
std::size_t sequenceLength(std::string_view text, std::size_t index, std::size_t& consumed) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    consumed = 1;
    if (length == 0) return 0;
    for (std::size_t offset = 1; offset < length; ++offset) {
        if (index + offset >= text.size()) return 0;
        const auto byte = static_cast<unsigned char>(text[index + offset]);
        const bool fits = offset == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
        if (!fits) return 0;
        consumed = offset + 1;
    }
    return length;
}

void writeString(std::string_view text, std::string& out) {
    out += '"';
    for (std::size_t index = 0; index < text.size();) {
        const char byte = text[index];
        if (static_cast<unsigned char>(byte) >= 0x80) {
            // Other scalars are written as themselves. Bytes that are not
            // UTF-8 become U+FFFD, so the text stays readable JSON.
            std::size_t consumed = 0;
            if (const auto length = sequenceLength(text, index, consumed)) {
                out.append(text.substr(index, length));
                index += length;
            } else {
                out += replacementCharacter;
                index += consumed;
            }
            continue;
        }
        switch (byte) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(byte) < 0x20) {
                    char escaped[7];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
                    out += escaped;
                } else {
                    out += byte;
                }
        }
        ++index;
    }
    out += '"';
}

}  // namespace

StringifiedJSON StringifiedJSON::string(std::optional<std::string> text) {
    StringifiedJSON value;
    value.value_ = std::move(text);
    return value;
}

StringifiedJSON StringifiedJSON::integer(std::optional<std::int64_t> number) {
    StringifiedJSON value;
    value.value_ = number;
    return value;
}

StringifiedJSON StringifiedJSON::array(Array elements) {
    StringifiedJSON value;
    value.value_ = std::move(elements);
    return value;
}

StringifiedJSON StringifiedJSON::object(Object members) {
    StringifiedJSON value;
    value.value_ = std::move(members);
    return value;
}

void StringifiedJSON::writeTo(std::string& out) const {
    if (const auto* text = std::get_if<std::optional<std::string>>(&value_)) {
        if (*text) {
            writeString(**text, out);
        } else {
            out += "null";
        }
    } else if (const auto* number = std::get_if<std::optional<std::int64_t>>(&value_)) {
        out += *number ? std::to_string(**number) : "null";
    } else if (const auto* elements = std::get_if<Array>(&value_)) {
        out += '[';
        for (std::size_t index = 0; index < elements->size(); ++index) {
            if (index > 0) out += ',';
            (*elements)[index].writeTo(out);
        }
        out += ']';
    } else if (const auto* members = std::get_if<Object>(&value_)) {
        out += '{';
        for (std::size_t index = 0; index < members->size(); ++index) {
            if (index > 0) out += ',';
            writeString((*members)[index].name, out);
            out += ':';
            (*members)[index].value.writeTo(out);
        }
        out += '}';
    } else {
        out += "null";
    }
}

Platform::Bytes StringifiedJSON::data() const { return Platform::toBytes(writeStringifiedJSON(*this)); }

std::string writeStringifiedJSON(const StringifiedJSON& value) {
    std::string out;
    value.writeTo(out);
    return out;
}

}  // namespace ZorurAza
