#pragma once

// Readings the server-notes sources share; not part of the library's
// interface.

#include "Platform/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza::ServerNotesSupport {

// The upsert of one capture_meta value.
inline constexpr const char* upsertMetaSQL =
    "insert into capture_meta (key, value) values (?, ?) on conflict (key) do update set value = excluded.value";

// `bytes` as JSON, a bare value accepted; an empty body reads as null. None
// for anything that does not parse (numbers beyond a double included).
std::optional<nlohmann::json> parseJSON(Platform::BytesView bytes);
// The object `bytes` parse to; none for anything else.
std::optional<nlohmann::json> parseObject(Platform::BytesView bytes);
// None or nothing but white space and line breaks. Text that is not UTF-8
// holds bytes, so it is not blank.
bool isBlank(const std::optional<std::string>& text);
std::string lowerASCII(std::string text);
// A JSON number as a 64-bit integer: integers that fit, and finite
// fractions cut toward zero when the result fits; none otherwise.
std::optional<std::int64_t> integerOf(const nlohmann::json& value);
// The text of a member when it is a string.
std::optional<std::string> textOf(const nlohmann::json& object, const char* key);
std::optional<bool> boolOf(const nlohmann::json& object, const char* key);

}  // namespace ZorurAza::ServerNotesSupport
