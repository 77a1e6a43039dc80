#pragma once

#include "Platform/Async/Observable.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavo_helper {

// What the quick-capture panel uses of the central model: a voice note
// started and stopped, a typed note kept, and the recorder's progress.
class CaptureModel {
public:
    virtual ~CaptureModel() = default;

    // Starts a voice note; it records only when the microphone is allowed.
    virtual void startRecording() = 0;
    // Stops the voice note when one runs, and hands it on.
    virtual void stopRecording() = 0;
    // Keeps a typed note; empty or white-space text keeps nothing.
    virtual void keepTyped(const std::string& text) = 0;
    // True while a voice note records.
    virtual Platform::Observable<bool>& recording() = 0;
    // Milliseconds recorded so far; 0 when idle.
    virtual std::int64_t recordedMs() const = 0;
    // Drops the running voice note: no longer wanted, row and audio gone,
    // `recording` false.
    virtual void dropRecording() = 0;
    // Why the last voice note ended on its own, in the person's words; none
    // again once another starts. A model whose notes never end so has none.
    virtual Platform::Observable<std::optional<std::string>>& recordingEnded() { return neverEnded_; }

private:
    Platform::Observable<std::optional<std::string>> neverEnded_;
};

}  // namespace tavo_helper
