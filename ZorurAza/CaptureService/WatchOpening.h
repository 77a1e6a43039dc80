#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace ZorurAza {

// How the watch app was opened.
class WatchOpening {
public:
    enum Value : unsigned char { plain, captureWidget, captureIntent };

    constexpr WatchOpening(Value value) : value_(value) {}  // NOLINT: a case is an opening
    constexpr operator Value() const { return value_; }     // NOLINT: switch and compare as the case

    static constexpr std::array<Value, 3> allCases{plain, captureWidget, captureIntent};

    // The case whose raw value is exactly `text` (whole, case-sensitive,
    // untrimmed); none for any other text.
    static constexpr std::optional<WatchOpening> fromRawValue(std::string_view text) {
        for (Value value : allCases) {
            if (WatchOpening(value).rawValue() == text) return WatchOpening(value);
        }
        return std::nullopt;
    }

    constexpr std::string_view rawValue() const {
        switch (value_) {
            case plain:
                return "plain";
            case captureWidget:
                return "captureWidget";
            case captureIntent:
                return "captureIntent";
        }
        return "plain";
    }

    // Only an opening by the capture intent is the record gesture.
    constexpr bool isRecordGesture() const { return value_ == captureIntent; }

private:
    Value value_;
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::WatchOpening> {
    std::size_t operator()(ZorurAza::WatchOpening opening) const noexcept {
        return std::hash<std::string_view>{}(opening.rawValue());
    }
};
