#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "ZorurAza/Capture/CaptureLanguage.h"
#include "ZorurAza/Capture/Privacy.h"
#include "ZorurAza/Transcription/LegOutcome.h"

namespace ZorurAza {

// One way of turning a recording into text. Legs are called from any thread;
// one that needs a resource to itself serialises its own calls.
class TranscriptionLeg {
public:
    virtual ~TranscriptionLeg() = default;

    // Written into the trail, compared with the skip set and with "cloud".
    virtual std::string name() const = 0;
    // Blocks until the leg has an outcome for the WAV file at `audio`. Never
    // throws: every failure is an outcome.
    virtual LegOutcome transcribe(const std::filesystem::path& audio, Privacy privacy, const CaptureLanguage& language,
                                  std::stop_token stop = {}) const = 0;
};

}  // namespace ZorurAza
