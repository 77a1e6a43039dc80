/*
 * Reads untrusted-shape JSON and text into optionals, so that callers test for a value instead of
 * catching errors. parseObject builds on parseJSON, and the member readers take the parsed result.
 * A wrong type is treated like a missing member: both give none.
 */
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"

#include "Platform/Unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ZorurAza::ServerNotesSupport {

std::optional<nlohmann::json> parseJSON(Platform::BytesView bytes) {
    // The null returned here is a value, so parseJSON succeeds on an empty body while parseObject,
    // which wants an object, gives none.
    if (bytes.empty()) return nlohmann::json();
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception&) {
        // Not JSON (or a number no double holds): the caller's "no value".
        return std::nullopt;
    }
}

std::optional<nlohmann::json> parseObject(Platform::BytesView bytes) {
    auto value = parseJSON(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

bool isBlank(const std::optional<std::string>& text) {
    if (!text) return true;
    try {
        return Platform::trimWhitespaceAndNewlines(*text).empty();
    } catch (const Platform::UnicodeError&) {
        // Text that cannot be decoded cannot be trimmed, so only its length counts.
        return text->empty();
    }
}

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return text;
}

std::optional<std::int64_t> integerOf(const nlohmann::json& value) {
    // Must come before the is_number_integer test, which is also true for unsigned values.
    // 9223372036854775808 is one past the largest signed value and gives none.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // Cut before the range test: -2.9 becomes -2, and 1e19 is too large and gives none.
        const double number = std::trunc(value.get<double>());
        // 2^63 is the first double past the range; -2^63 is inside it.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
    // find returns end() on a value that is not an object, so such input also gives none.
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> boolOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

}  // namespace ZorurAza::ServerNotesSupport
