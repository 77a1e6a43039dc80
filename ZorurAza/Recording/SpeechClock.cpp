#include "ZorurAza/Recording/SpeechClock.h"

#include <algorithm>

namespace ZorurAza {

std::optional<VoiceEvent> SpeechClock::wrote(std::int64_t totalMs) {
    if (timing.checkInMs <= 0) return std::nullopt;
    const std::int64_t periods = totalMs / timing.checkInMs;
    if (periods <= checkIns) return std::nullopt;
    checkIns = periods;
    return VoiceEvent::checkIn(periods);
}

std::optional<VoiceEvent> SpeechClock::heard(bool speech, std::int64_t /*fromMs*/, std::int64_t toMs) {
    if (speech) lastSpeechEndMs = std::max(toMs, lastSpeechEndMs.value_or(0));
    heardUntilMs = std::max(toMs, heardUntilMs);
    if (silenced || speech || timing.silenceStopMs <= 0) return std::nullopt;
    const std::int64_t quiet = toMs - lastSpeechEndMs.value_or(0);
    if (quiet < timing.silenceStopMs) return std::nullopt;
    silenced = true;
    return VoiceEvent::silence();
}

std::optional<std::int64_t> SpeechClock::speechEndMs(std::int64_t durationMs) const {
    if (durationMs - heardUntilMs > timing.unheardTailMs) return std::nullopt;
    return lastSpeechEndMs;
}

std::optional<std::int64_t> SpeechClock::transcribeUntilMs(std::int64_t durationMs) const {
    return timing.transcribeUntilMs(speechEndMs(durationMs), durationMs);
}

}  // namespace ZorurAza
