/*
 * Gives typed access on top of the virtual value and set, so each store implements just the
 * untyped calls. Readers return none both for a missing key and for a value of another type, and
 * do not convert between types.
 */
#include "Platform/Defaults/Defaults.h"

#include <nlohmann/json.hpp>

namespace Platform {

std::optional<std::string> Defaults::string(const std::string& key) const {
    auto found = value(key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> Defaults::boolean(const std::string& key) const {
    auto found = value(key);
    if (!found || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::optional<std::int64_t> Defaults::integer(const std::string& key) const {
    auto found = value(key);
    // A number stored with a fraction part does not count, so 3.0 gives none while 3 is returned.
    if (!found || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

void Defaults::setString(const std::string& key, std::string_view value) { set(key, nlohmann::json(value)); }

void Defaults::setBoolean(const std::string& key, bool value) { set(key, nlohmann::json(value)); }

void Defaults::setInteger(const std::string& key, std::int64_t value) { set(key, nlohmann::json(value)); }

}  // namespace Platform
