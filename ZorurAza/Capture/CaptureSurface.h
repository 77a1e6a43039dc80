#pragma once

#include "Platform/RawValueEnum.h"

#include <array>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ZorurAza {

struct CaptureSurfaceCases {
    enum Value : unsigned char { app, shortcut, control, widget, share };
    static constexpr std::array<std::string_view, 5> rawValues{"apple_app", "apple_shortcut", "apple_control",
                                                               "apple_widget", "apple_share"};
};

// Where a capture began; stored and sent as its raw text. Reads only the
// five exact raw texts; none for anything else.
class CaptureSurface final : public Platform::RawValueEnum<CaptureSurface, CaptureSurfaceCases> {
public:
    using RawValueEnum::RawValueEnum;
};

}  // namespace ZorurAza

// JSON form: the raw value text; reading any other value throws the
// library's out_of_range (or type_error for a value that is not text).
template <>
struct nlohmann::adl_serializer<ZorurAza::CaptureSurface> {
    static void to_json(nlohmann::json& json, ZorurAza::CaptureSurface surface);
    static ZorurAza::CaptureSurface from_json(const nlohmann::json& json);
};

template <>
struct std::hash<ZorurAza::CaptureSurface> : Platform::RawValueHash<ZorurAza::CaptureSurface> {};
