#pragma once

#include "Platform/RawValueEnum.h"

#include <array>
#include <string_view>

namespace ZorurAza {

struct PrivacyCases {
    enum Value : unsigned char { standard, private_ };
    static constexpr std::array<std::string_view, 2> rawValues{"standard", "private"};
};

// Whether a note is an ordinary one or a private one whose content leaves
// the device only sealed. `private` is a C++ keyword, hence `private_`.
// Reads exactly "standard" or "private", case-sensitive.
class Privacy final : public Platform::RawValueEnum<Privacy, PrivacyCases> {
public:
    using RawValueEnum::RawValueEnum;
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::Privacy> : Platform::RawValueHash<ZorurAza::Privacy> {};
