#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace Platform {

// A closed set of cases, each stored and sent as a fixed raw text.
//
// `Cases` holds an unscoped `enum Value` whose cases are 0, 1, 2... in order,
// and `static constexpr std::array<std::string_view, N> rawValues` giving each
// case's text at its index. `Derived` is the value type itself, made from a
// case:
//
//     struct FruitCases {
//         enum Value : unsigned char { apple, pear };
//         static constexpr std::array<std::string_view, 2> rawValues{"apple", "pear"};
//     };
//     class Fruit final : public Platform::RawValueEnum<Fruit, FruitCases> {
//     public:
//         using RawValueEnum::RawValueEnum;
//     };
template <class Derived, class Cases>
class RawValueEnum : public Cases {
public:
    using Value = typename Cases::Value;
    static constexpr std::size_t caseCount = Cases::rawValues.size();

    constexpr RawValueEnum(Value value) : value_(value) {}  // NOLINT: a case is a value
    constexpr operator Value() const { return value_; }     // NOLINT: switch and compare as the case

    static constexpr std::array<Value, caseCount> allCases = [] {
        std::array<Value, caseCount> cases{};
        for (std::size_t i = 0; i < caseCount; ++i)
            cases[i] = static_cast<Value>(i);
        return cases;
    }();

    // The case whose raw text is exactly `text` (whole, case-sensitive,
    // untrimmed); none for any other text.
    static constexpr std::optional<Derived> fromRawValue(std::string_view text) {
        for (std::size_t i = 0; i < caseCount; ++i) {
            if (Cases::rawValues[i] == text) return Derived(static_cast<Value>(i));
        }
        return std::nullopt;
    }

    // A value forced out of range reads as the first case's text.
    constexpr std::string_view rawValue() const {
        const auto index = static_cast<std::size_t>(value_);
        return index < caseCount ? Cases::rawValues[index] : Cases::rawValues[0];
    }

private:
    Value value_;
};

// std::hash over the raw text: `template <> struct std::hash<Fruit> : Platform::RawValueHash<Fruit> {};`
template <class Enum>
struct RawValueHash {
    std::size_t operator()(const Enum& value) const noexcept { return std::hash<std::string_view>{}(value.rawValue()); }
};

}  // namespace Platform
