#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ZorurAza {

// Where a capture began; stored and sent as its raw text.
class CaptureSurface {
public:
    enum Value : unsigned char { app, shortcut, control, widget, share };

    constexpr CaptureSurface(Value value) : value_(value) {}  // NOLINT: a case is a surface
    constexpr operator Value() const { return value_; }       // NOLINT: switch and compare as the case

    // Only the five exact raw texts; none for anything else.
    static constexpr std::optional<CaptureSurface> fromRawValue(std::string_view text) {
        for (Value value : {app, shortcut, control, widget, share}) {
            if (CaptureSurface(value).rawValue() == text) return CaptureSurface(value);
        }
        return std::nullopt;
    }

    constexpr std::string_view rawValue() const {
        switch (value_) {
            case app:
                return "apple_app";
            case shortcut:
                return "apple_shortcut";
            case control:
                return "apple_control";
            case widget:
                return "apple_widget";
            case share:
                return "apple_share";
        }
        return "apple_app";
    }

private:
    Value value_;
};

}  // namespace ZorurAza

// JSON form: the raw value text; reading any other value throws the
// library's out_of_range (or type_error for a value that is not text).
template <>
struct nlohmann::adl_serializer<ZorurAza::CaptureSurface> {
    static void to_json(nlohmann::json& json, ZorurAza::CaptureSurface surface) {
        json = std::string(surface.rawValue());
    }
    static ZorurAza::CaptureSurface from_json(const nlohmann::json& json) {
        const auto& text = json.get_ref<const std::string&>();
        auto surface = ZorurAza::CaptureSurface::fromRawValue(text);
        if (!surface) throw nlohmann::json::out_of_range::create(401, "unknown capture surface: " + text, &json);
        return *surface;
    }
};

template <>
struct std::hash<ZorurAza::CaptureSurface> {
    std::size_t operator()(ZorurAza::CaptureSurface surface) const noexcept {
        return std::hash<std::string_view>{}(surface.rawValue());
    }
};
