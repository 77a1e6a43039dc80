#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace ZorurAza {

// Whether a note is an ordinary one or a private one whose content leaves
// the device only sealed. `private` is a C++ keyword, hence `private_`.
class Privacy {
public:
    enum Value : unsigned char { standard, private_ };

    constexpr Privacy(Value value) : value_(value) {}    // NOLINT: a case is a privacy
    constexpr operator Value() const { return value_; }  // NOLINT: switch and compare as the case

    // Exactly "standard" or "private", case-sensitive.
    static constexpr std::optional<Privacy> fromRawValue(std::string_view text) {
        if (text == "standard") return Privacy(standard);
        if (text == "private") return Privacy(private_);
        return std::nullopt;
    }

    constexpr std::string_view rawValue() const { return value_ == private_ ? "private" : "standard"; }

private:
    Value value_;
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::Privacy> {
    std::size_t operator()(ZorurAza::Privacy privacy) const noexcept {
        return std::hash<std::string_view>{}(privacy.rawValue());
    }
};
