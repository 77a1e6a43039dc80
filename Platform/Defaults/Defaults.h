#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The user's defaults: small named values (texts, numbers, flags) kept
// between runs. Reading a missing key gives none. Writes never fail the
// caller: a store that cannot keep a value on disk still holds it for the
// run. Implementations are thread-safe.
//
// The typed readers and writers need no JSON; a caller of value() or set()
// includes <nlohmann/json.hpp> itself.
class Defaults {
public:
    virtual ~Defaults() = default;

    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, const nlohmann::json& value) = 0;
    virtual void remove(const std::string& key) = 0;

    // The value when it is a text, a Boolean, an integer; none otherwise.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;

    void setString(const std::string& key, std::string_view value);
    void setBoolean(const std::string& key, bool value);
    void setInteger(const std::string& key, std::int64_t value);
};

}  // namespace Platform
