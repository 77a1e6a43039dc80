#pragma once

#include <cstdint>

namespace ZorurAza {

// A running recording's report to its owner: another whole check-in period
// reached (with the number of periods so far), or the person fell silent.
struct VoiceEvent {
    enum class Kind { checkIn, silence };

    Kind kind = Kind::silence;
    std::int64_t periods = 0;  // checkIn only

    static VoiceEvent checkIn(std::int64_t periods) { return {Kind::checkIn, periods}; }
    static VoiceEvent silence() { return {Kind::silence, 0}; }

    bool operator==(const VoiceEvent&) const = default;
};

}  // namespace ZorurAza
