#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ZorurAza {

// The numbers that govern a running recording: when silence ends it, how
// often it checks in, and where its speech copy is cut.
struct VoiceTiming {
    std::int64_t silenceStopMs = 120000;  // 0 or less: silence never ends a recording
    std::int64_t checkInMs = 900000;      // 0 or less: no check-ins
    std::int64_t trimKeepMs = 2000;       // audio kept after the end of speech
    std::int64_t trimMinMs = 15000;       // least audio beyond the cut for a copy to be made
    double speechConfidence = 0.5;        // least confidence of a speech label
    std::int64_t unheardTailMs = 3000;    // how far analysis may lag the end for the end of speech to count

    static VoiceTiming standard() { return {}; }
    // The standard values: no environment entry changes them.
    static VoiceTiming current(const std::map<std::string, std::string>& /*environment*/) { return standard(); }

    // Where the speech copy is cut: the end of speech plus trimKeepMs, when at
    // least trimMinMs of recording follow that point; none otherwise.
    std::optional<std::int64_t> transcribeUntilMs(std::optional<std::int64_t> speechEndMs,
                                                  std::int64_t durationMs) const {
        if (!speechEndMs) return std::nullopt;
        const std::int64_t cut = *speechEndMs + trimKeepMs;
        if (durationMs - cut < trimMinMs) return std::nullopt;
        return cut;
    }

    bool operator==(const VoiceTiming&) const = default;
};

}  // namespace ZorurAza
