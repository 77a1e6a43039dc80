#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Permissions/PermissionCard.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavo_helper {

// The quick-capture panel's state, published so the view redraws on change.
struct CaptureText {
    Platform::Observable<std::string> value;                         // what the person has typed
    Platform::Observable<std::int64_t> focus{0};                     // each open raises it; the editor takes focus
    Platform::Observable<bool> recording{false};                     // the recording row shows
    Platform::Observable<std::int64_t> recordingMs{0};               // as the ticker last read it
    Platform::Observable<std::optional<PermissionCard>> microphone;  // the card above the editor
    // Why the voice note of this opening ended on its own (the disk is
    // full), shown where the recording row was.
    Platform::Observable<std::optional<std::string>> ended;
};

// The elapsed time of a recording as the row shows it: minutes, then
// seconds in two digits (65000 reads 1:05).
std::string elapsedText(std::int64_t ms);

}  // namespace tavo_helper
