#include "ZorurAza/Transcription/PhoneLeg.h"

#include <exception>

#include "ZorurAza/Transcription/RelayError.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"

namespace ZorurAza {

LegOutcome PhoneLeg::transcribe(const std::filesystem::path& audio, Privacy, const CaptureLanguage& language,
                                std::stop_token stop) const {
    if (!relay) return LegOutcome::unavailable("no iPhone app to hand to");
    if (!relay->reachable()) return LegOutcome::unavailable("no iPhone near");
    try {
        return LegOutcome::text(relay->transcribe(audio, language, std::move(stop)));
    } catch (const RelayError& error) {
        // The phone heard nothing: an empty text, so that the chain counts
        // the phone among the legs that heard no speech.
        if (error.kind == RelayError::Kind::phone && error.reason == TranscriptionChain::noSpeechReason) {
            return LegOutcome::text("");
        }
        return LegOutcome::unavailable(error.what());
    } catch (const std::exception& error) {
        return LegOutcome::unavailable(error.what());
    }
}

}  // namespace ZorurAza
