#include "Platform/Defaults/Defaults.h"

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
    if (!found || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

}  // namespace Platform
