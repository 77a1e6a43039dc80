#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavo_helper {

// Readers of the core's answers that take a default for a missing or
// mistyped member instead of failing.
inline std::int64_t lenientInteger(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return 0;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return found->get<std::int64_t>();
}

inline std::optional<std::string> lenientText(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// True only when the member holds true.
inline bool lenientTrue(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return false;
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace tavo_helper
