#pragma once

#include "Platform/RawValueEnum.h"

#include <array>
#include <string_view>

namespace ZorurAza {

struct WatchOpeningCases {
    enum Value : unsigned char { plain, captureWidget, captureIntent };
    static constexpr std::array<std::string_view, 3> rawValues{"plain", "captureWidget", "captureIntent"};
};

// How the watch app was opened; read only from its exact raw text.
class WatchOpening final : public Platform::RawValueEnum<WatchOpening, WatchOpeningCases> {
public:
    using RawValueEnum::RawValueEnum;

    // Only an opening by the capture intent is the record gesture.
    constexpr bool isRecordGesture() const { return *this == captureIntent; }
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::WatchOpening> : Platform::RawValueHash<ZorurAza::WatchOpening> {};
