#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "ZorurAza/Capture/CaptureLanguage.h"

namespace ZorurAza {

// Transcription through the notes service (the server transcriber conforms).
class CloudTranscriber {
public:
    virtual ~CloudTranscriber() = default;
    // Blocks until the service answers the recording's text; throws when it
    // cannot, with the reason as the error's description.
    virtual std::string transcribe(const std::filesystem::path& audio, const CaptureLanguage& language,
                                   std::stop_token stop) = 0;
};

}  // namespace ZorurAza
