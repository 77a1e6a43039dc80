/*
 * Builds JSON values through factories and writes them as compact text by walking the value
 * recursively. writeTo picks the form from the variant's current alternative and appends to one
 * shared output string, and texts and member names share the escaping in writeString. Both data
 * and writeStringifiedJSON end in that walk, so the bytes and the text agree.
 */
#include "ZorurAza/Content/StringifiedJSON.h"

#include "Platform/Text/Utf8Sequence.h"

#include <cstdio>

namespace ZorurAza {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Each turn of the loop takes one ASCII byte, one whole multi-byte sequence or one malformed
// stretch. The non-ASCII branches advance the index themselves and skip the increment at the
// bottom.
void writeString(std::string_view text, std::string& out) {
    out += '"';
    for (std::size_t index = 0; index < text.size();) {
        const char byte = text[index];
        if (static_cast<unsigned char>(byte) >= 0x80) {
            // Other scalars are written as themselves. Bytes that are not
            // UTF-8 become U+FFFD, so the text stays readable JSON.
            std::size_t consumed = 0;
            // A length of 0 means no valid sequence starts here; consumed then tells how many
            // bytes the single replacement character stands for.
            if (const auto length = Platform::utf8SequenceLength(text.substr(index), &consumed)) {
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
                    // Six characters and the terminating null.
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
    // An absent text stays in the string alternative and turns into null only when it is written;
    // integer does the same.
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
        // Tests presence and not length: an empty text is written as two quotes, an absent one as
        // null.
        if (*text) {
            writeString(**text, out);
        } else {
            out += "null";
        }
    } else if (const auto* number = std::get_if<std::optional<std::int64_t>>(&value_)) {
        // Presence again, so the number 0 is written as 0.
        out += *number ? std::to_string(**number) : "null";
    } else if (const auto* elements = std::get_if<Array>(&value_)) {
        out += '[';
        for (std::size_t index = 0; index < elements->size(); ++index) {
            // The comma goes before every element but the first: 1 and 2 give [1,2], and an empty
            // array gives [].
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
        // The remaining alternative is the monostate of a default-built value.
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
