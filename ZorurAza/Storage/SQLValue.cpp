/*
 * Reads a database value back under one requested type and prints it with its case. The member
 * readings look at the variant's active case and answer none on a mismatch; the one conversion is
 * that asInt also takes a real. The row readings look the column up and hand over to the member
 * reading, so a caller cannot tell a missing column from NULL.
 */
#include "ZorurAza/Storage/SQLValue.h"

#include <cmath>
#include <ostream>

namespace ZorurAza {

std::optional<std::int64_t> SQLValue::asInt() const {
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
    if (const auto* value = std::get_if<double>(&value_)) {
        // Converting a NaN or an out-of-range real is undefined; both read as
        // none. -2^63 is exact as a double, 2^63 is the first value too large.
        constexpr double lowest = -9223372036854775808.0;
        constexpr double beyond = 9223372036854775808.0;
        // The negated form matters: a NaN fails both comparisons and so is turned away too. 9.9
        // passes and becomes 9, -9.9 becomes -9.
        if (!(*value >= lowest && *value < beyond)) return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    return std::nullopt;
}

// An integer is not widened: an integer 3 reads as none here, while asInt reads a real 3.0 as 3.
std::optional<double> SQLValue::asReal() const {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    return std::nullopt;
}

std::optional<std::string> SQLValue::asString() const {
    if (const auto* value = std::get_if<std::string>(&value_)) return *value;
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const SQLValue& value) {
    std::visit(
        [&out](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                out << "int(" << payload << ")";
            } else if constexpr (std::is_same_v<T, double>) {
                out << "real(" << payload << ")";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out << "text(\"" << payload << "\")";
            } else {
                // std::monostate is the one case left. A payload type added to the variant would
                // print as null until it gets its own branch.
                out << "null";
            }
        },
        value.value_);
    return out;
}

std::optional<std::int64_t> asInt(const SQLRow& row, const std::string& column) {
    const auto found = row.find(column);
    return found == row.end() ? std::nullopt : found->second.asInt();
}

std::optional<std::string> asString(const SQLRow& row, const std::string& column) {
    const auto found = row.find(column);
    return found == row.end() ? std::nullopt : found->second.asString();
}

}  // namespace ZorurAza
