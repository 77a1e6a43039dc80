#pragma once

#include <memory>
#include <string>

#include "ZorurAza/Transcription/PhoneRelay.h"
#include "ZorurAza/Transcription/TranscriptionLeg.h"

namespace ZorurAza {

// The leg named "phone": a thin adapter over an optional phone relay. The
// privacy takes no part.
class PhoneLeg : public TranscriptionLeg {
public:
    static constexpr const char* legName = "phone";

    explicit PhoneLeg(std::shared_ptr<PhoneRelay> relay = nullptr) : relay(std::move(relay)) {}

    std::string name() const override { return legName; }
    LegOutcome transcribe(const std::filesystem::path& audio, Privacy privacy, const CaptureLanguage& language,
                          std::stop_token stop = {}) const override;

    std::shared_ptr<PhoneRelay> relay;
};

}  // namespace ZorurAza
