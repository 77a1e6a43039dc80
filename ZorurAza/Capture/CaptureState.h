#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace ZorurAza {

// Where a capture row stands: it only ever moves forward through these.
class CaptureState {
public:
    enum Value : unsigned char { recording, recorded, transcribed };

    constexpr CaptureState(Value value) : value_(value) {}  // NOLINT: a case is a state
    constexpr operator Value() const { return value_; }     // NOLINT: switch and compare as the case

    // Only the three exact raw texts; none for anything else.
    static constexpr std::optional<CaptureState> fromRawValue(std::string_view text) {
        for (Value value : {recording, recorded, transcribed}) {
            if (CaptureState(value).rawValue() == text) return CaptureState(value);
        }
        return std::nullopt;
    }

    constexpr std::string_view rawValue() const {
        switch (value_) {
            case recording:
                return "recording";
            case recorded:
                return "recorded";
            case transcribed:
                return "transcribed";
        }
        return "recorded";
    }

private:
    Value value_;
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::CaptureState> {
    std::size_t operator()(ZorurAza::CaptureState state) const noexcept {
        return std::hash<std::string_view>{}(state.rawValue());
    }
};
