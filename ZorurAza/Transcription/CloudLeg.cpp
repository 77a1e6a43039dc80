#include "ZorurAza/Transcription/CloudLeg.h"

#include <exception>

namespace ZorurAza {

LegOutcome CloudLeg::transcribe(const std::filesystem::path& audio, Privacy privacy, const CaptureLanguage& language,
                                std::stop_token stop) const {
    if (privacy == Privacy::private_) return LegOutcome::unavailable("private captures are not sent to the cloud");
    if (!service) return LegOutcome::unavailable("no cloud transcription service");
    try {
        return LegOutcome::text(service->transcribe(audio, language, std::move(stop)));
    } catch (const std::exception& error) {
        // The service's own words reach the trail, such as its refusal for
        // want of the person's AI permission.
        return LegOutcome::unavailable(error.what());
    }
}

}  // namespace ZorurAza
