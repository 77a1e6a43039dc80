#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "ZorurAza/Capture/CaptureLanguage.h"

namespace ZorurAza {

// Transcription handed to the person's phone (the connectivity relay
// conforms).
class PhoneRelay {
public:
    virtual ~PhoneRelay() = default;
    // A phone can take a recording now.
    virtual bool reachable() const = 0;
    // Blocks until the phone answers the recording's text; throws RelayError
    // (or another error) when it does not.
    virtual std::string transcribe(const std::filesystem::path& audio, const CaptureLanguage& language,
                                   std::stop_token stop) = 0;
};

}  // namespace ZorurAza
