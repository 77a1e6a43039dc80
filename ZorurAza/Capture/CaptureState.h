#pragma once

#include "Platform/RawValueEnum.h"

#include <array>
#include <string_view>

namespace ZorurAza {

struct CaptureStateCases {
    enum Value : unsigned char { recording, recorded, transcribed };
    static constexpr std::array<std::string_view, 3> rawValues{"recording", "recorded", "transcribed"};
};

// Where a capture row stands: it only ever moves forward through these.
// Reads only the three exact raw texts; none for anything else.
class CaptureState final : public Platform::RawValueEnum<CaptureState, CaptureStateCases> {
public:
    using RawValueEnum::RawValueEnum;
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::CaptureState> : Platform::RawValueHash<ZorurAza::CaptureState> {};
