/*
 * Appends a JSON value to the caller's string by walking it recursively. The code's own appends
 * and the library's serializer both write to that one string, so their pieces land in document
 * order. A check for plain text picks the road for keys and strings; whatever leaves the switch by
 * break goes to the library at the end of write().
 */
#include "tavo_helper/Core/JsonWriter.h"

#include <array>
#include <charconv>

namespace tavo_helper {

namespace {
// Bytes the library writes as they are, whatever surrounds them.
constexpr auto plainBytes = [] {
    std::array<bool, 256> plain{};
    // Control characters, the quote and the backslash stay false because they need escaping; bytes
    // from 0x80 stay false so that the library checks their UTF-8.
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool isPlain(std::string_view text) {
    // The cast keeps bytes above 0x7F from becoming negative indexes where char is signed. An
    // empty text counts as plain.
    for (const char c : text)
        if (!plainBytes[static_cast<unsigned char>(c)]) return false;
    return true;
}
}  // namespace

JsonWriter::JsonWriter(std::string& out)
    : out_(out), library_(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::strict) {}

template <class Integer>
void JsonWriter::integer(Integer number) {
    // The longest outputs, such as -9223372036854775808, take 20 characters, so to_chars cannot
    // run out of room.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    out_.append(digits, written.ptr);
}

void JsonWriter::key(const std::string& text) {
    if (isPlain(text)) {
        out_ += '"';
        out_ += text;
        out_ += '"';
    } else {
        // Wrapped as a JSON string, the key gets its quotes and escapes from the library.
        library_.dump(Json(text), false, false, 0);
    }
}

void JsonWriter::write(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            const auto& members = value.get_ref<const Json::object_t&>();
            out_ += '{';
            bool first = true;
            for (const auto& [name, member] : members) {
                if (!first) out_ += ',';
                first = false;
                key(name);
                out_ += ':';
                write(member);
            }
            out_ += '}';
            return;
        }
        case Json::value_t::array: {
            const auto& items = value.get_ref<const Json::array_t&>();
            out_ += '[';
            bool first = true;
            for (const auto& item : items) {
                if (!first) out_ += ',';
                first = false;
                write(item);
            }
            out_ += ']';
            return;
        }
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // Leaves the switch, not the method, and so reaches the library's dump below.
            if (!isPlain(text)) break;
            out_ += '"';
            out_ += text;
            out_ += '"';
            return;
        }
        case Json::value_t::number_integer:
            integer(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            integer(value.get<std::uint64_t>());
            return;
        case Json::value_t::boolean:
            out_ += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::null:
            out_ += "null";
            return;
        default:
            break;  // floating point, binary, discarded
    }
    library_.dump(value, false, false, 0);
}

}  // namespace tavo_helper
