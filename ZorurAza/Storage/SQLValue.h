#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace ZorurAza {

// One bound argument or one column value: an integer, a real, a text or NULL.
// The storage class SQLite reports decides the case, not the declared column
// type; blobs are read back as text.
class SQLValue {
public:
    enum class Kind { integer, real, text, null };

    // NULL.
    SQLValue() = default;
    SQLValue(std::nullopt_t) {}
    SQLValue(std::nullptr_t) {}
    // Any integer that fits a signed 64-bit value. Wider unsigned types must be
    // converted by the caller, so that nothing wraps silently.
    template <std::integral T>
    requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t))) SQLValue(T value)
        : value_(static_cast<std::int64_t>(value)) {}
    SQLValue(double value) : value_(value) {}
    SQLValue(std::string value) : value_(std::move(value)) {}
    SQLValue(std::string_view value) : value_(std::string(value)) {}
    SQLValue(const char* value) : value_(std::string(value)) {}

    static SQLValue integer(std::int64_t value) { return SQLValue(value); }
    static SQLValue real(double value) { return SQLValue(value); }
    static SQLValue text(std::string value) { return SQLValue(std::move(value)); }
    static SQLValue null() { return {}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // The integer reading: an integer as it is, a real truncated toward zero
    // (none when it is not finite or lies outside the 64-bit range), none for
    // a text or NULL.
    std::optional<std::int64_t> asInt() const;
    // The payload of a real; none for every other case.
    std::optional<double> asReal() const;
    // The text reading: a text as it is, none for every other case.
    std::optional<std::string> asString() const;

    // Same case and equal payloads; a NaN equals nothing.
    friend bool operator==(const SQLValue&, const SQLValue&) = default;

    friend std::ostream& operator<<(std::ostream& out, const SQLValue& value);

private:
    std::variant<std::int64_t, double, std::string, std::monostate> value_{std::monostate{}};
};

// One result row: column name to value. When two columns share a name, the
// later one is kept.
using SQLRow = std::map<std::string, SQLValue>;

// Column readings of a row; a missing column reads as none, like a value of
// the wrong case.
std::optional<std::int64_t> asInt(const SQLRow& row, const std::string& column);
std::optional<std::string> asString(const SQLRow& row, const std::string& column);

}  // namespace ZorurAza
