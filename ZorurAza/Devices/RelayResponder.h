#pragma once

#include "ZorurAza/Devices/RelayMessage.h"
#include "ZorurAza/Transcription/TranscriptionLeg.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <stop_token>

namespace ZorurAza {

// The phone's end of the relay: one received request and its recording
// become the answer to send back, transcribed by the phone's own leg as a
// private capture.
class RelayResponder {
public:
    static constexpr const char* noSpeech = "no speech recognized";

    explicit RelayResponder(const TranscriptionLeg& leg) : leg_(leg) {}

    // None for a dictionary that is no transcribe request.
    std::optional<RelayMessage> answer(const std::filesystem::path& file, const nlohmann::json& request,
                                       std::stop_token stop = {}) const;

private:
    const TranscriptionLeg& leg_;
};

}  // namespace ZorurAza
