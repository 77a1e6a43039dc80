#pragma once

#include "ZorurAza/Recording/VoiceEvent.h"
#include "ZorurAza/Recording/VoiceTiming.h"

#include <cstdint>
#include <optional>

namespace ZorurAza {

// Follows one recording: how much audio was written and what the speech
// detector heard. Raises check-ins and the silence event, and at the stop
// tells where speech ended and where a speech copy is cut. A plain value
// without a lock: its owner guards it.
class SpeechClock {
public:
    explicit SpeechClock(VoiceTiming timing = VoiceTiming::standard()) : timing(timing) {}

    // After each written block, with the length written so far.
    std::optional<VoiceEvent> wrote(std::int64_t totalMs);
    // For each analysed window; fromMs takes no part.
    std::optional<VoiceEvent> heard(bool speech, std::int64_t fromMs, std::int64_t toMs);

    // The end of speech, or none when none was heard or the analysis lags the
    // end of the recording by more than unheardTailMs.
    std::optional<std::int64_t> speechEndMs(std::int64_t durationMs) const;
    // Where the speech copy is cut, or none when no copy is to be made.
    std::optional<std::int64_t> transcribeUntilMs(std::int64_t durationMs) const;

    VoiceTiming timing;
    std::optional<std::int64_t> lastSpeechEndMs;
    std::int64_t heardUntilMs = 0;

    bool operator==(const SpeechClock&) const = default;

private:
    std::int64_t checkIns = 0;
    bool silenced = false;
};

}  // namespace ZorurAza
