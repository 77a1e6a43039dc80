#pragma once

#include "Platform/RawValueEnum.h"
#include "Platform/Text/Iso8601.h"

#include <array>
#include <optional>
#include <string_view>

namespace ZorurAza {

struct CaptureControlVerdictCases {
    enum Value : unsigned char { start, stop, tooSoonAfterOpening, tooSoonAfterStop };
    static constexpr std::array<std::string_view, 4> rawValues{"start", "stop", "tooSoonAfterOpening",
                                                               "tooSoonAfterStop"};
};

// Stands between the record control and the recorder: a press becomes start
// or stop, and a start too soon after the screen came to the front or after
// the last stop is refused. Every instant is given by the caller.
class CaptureControlGuard {
public:
    static constexpr double openSettle = 1.0;
    static constexpr double rearm = 1.5;

    class Verdict final : public Platform::RawValueEnum<Verdict, CaptureControlVerdictCases> {
    public:
        using RawValueEnum::RawValueEnum;
        // The press does something (start or stop).
        constexpr bool acts() const { return *this == start || *this == stop; }
    };

    explicit CaptureControlGuard(Platform::SystemTime now) : frontSince_(now) {}

    void cameToFront(Platform::SystemTime at) { frontSince_ = at; }
    void stopped(Platform::SystemTime at) { lastStop_ = at; }
    // A stop is never refused; an instant before the front or stop time
    // counts as too soon.
    Verdict press(bool recording, Platform::SystemTime at) const;

    Platform::SystemTime frontSince() const { return frontSince_; }
    std::optional<Platform::SystemTime> lastStop() const { return lastStop_; }

private:
    Platform::SystemTime frontSince_;
    std::optional<Platform::SystemTime> lastStop_;
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::CaptureControlGuard::Verdict>
    : Platform::RawValueHash<ZorurAza::CaptureControlGuard::Verdict> {};
