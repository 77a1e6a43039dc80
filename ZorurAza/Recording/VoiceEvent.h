#pragma once

#include <cstdint>

namespace ZorurAza {

// A running recording's report to its owner: another whole check-in period
// reached (with the number of periods so far), the person fell silent, or
// the file could not take more (the recording hears no more; the owner
// stops it, which keeps what was written).
struct VoiceEvent {
    enum class Kind { checkIn, silence, writeFailed };

    Kind kind = Kind::silence;
    std::int64_t periods = 0;  // checkIn only

    static VoiceEvent checkIn(std::int64_t periods) { return {Kind::checkIn, periods}; }
    static VoiceEvent silence() { return {Kind::silence, 0}; }
    static VoiceEvent writeFailed() { return {Kind::writeFailed, 0}; }

    bool operator==(const VoiceEvent&) const = default;
};

}  // namespace ZorurAza
