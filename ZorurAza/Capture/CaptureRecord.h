#pragma once

#include "ZorurAza/Capture/CaptureLanguage.h"
#include "ZorurAza/Capture/CaptureState.h"
#include "ZorurAza/Capture/CaptureSurface.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ZorurAza {

using CaptureTime = std::chrono::system_clock::time_point;

// The started_at column's form: seconds since 1970 as a real.
inline double secondsSince1970(CaptureTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// One capture row as a plain value.
struct CaptureRecord {
    std::string id;
    CaptureState state = CaptureState::recording;
    std::string audioFile;
    CaptureTime startedAt{};
    std::optional<std::int64_t> durationMs;
    bool recovered = false;
    std::optional<std::string> noteID;
    std::optional<std::string> orgID;
    std::optional<std::string> rawTranscript;
    std::optional<std::string> transcribedBy;
    std::int64_t attempts = 0;
    std::optional<std::string> lastError;
    bool audioUploaded = false;
    bool serverWritten = false;
    bool noteFilled = false;
    std::optional<CaptureLanguage> language;
    bool noteCreated = false;
    std::optional<CaptureSurface> surface;
    std::optional<std::int64_t> speechEndMs;
    std::optional<std::string> heardTranscript;

    // The cloud leg was refused for want of the person's AI permission (its
    // trail entry "cloud: unavailable (ai_permission_required)") and the
    // capture is not transcribed yet.
    bool waitsForAIPermission() const {
        if (state == CaptureState::transcribed || !lastError) return false;
        return lastError->find("cloud: unavailable (ai_permission_required)") != std::string::npos;
    }

    bool operator==(const CaptureRecord&) const = default;
};

}  // namespace ZorurAza
