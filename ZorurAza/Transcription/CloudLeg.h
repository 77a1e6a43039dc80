#pragma once

#include <memory>
#include <string>

#include "ZorurAza/Transcription/CloudTranscriber.h"
#include "ZorurAza/Transcription/TranscriptionLeg.h"

namespace ZorurAza {

// The leg named "cloud": a thin adapter over an optional cloud transcriber.
// A private recording never reaches the service.
class CloudLeg : public TranscriptionLeg {
public:
    static constexpr const char* legName = "cloud";

    explicit CloudLeg(std::shared_ptr<CloudTranscriber> service = nullptr) : service(std::move(service)) {}

    std::string name() const override { return legName; }
    LegOutcome transcribe(const std::filesystem::path& audio, Privacy privacy, const CaptureLanguage& language,
                          std::stop_token stop = {}) const override;

    std::shared_ptr<CloudTranscriber> service;
};

}  // namespace ZorurAza
