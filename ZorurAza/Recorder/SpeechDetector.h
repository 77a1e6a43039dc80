#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace ZorurAza {

// Tells, window by window, whether a stream of 16 kHz one-channel samples
// holds speech.
class SpeechDetector {
public:
    // (isSpeech, startMs, endMs): a window's verdict and bounds in
    // milliseconds from the first sample fed since start; any thread.
    using Window = std::function<void(bool isSpeech, std::int64_t startMs, std::int64_t endMs)>;

    virtual ~SpeechDetector() = default;
    // Begins a new analysis; throws when it cannot.
    virtual void start(Window window) = 0;
    // One block of samples; returns at once.
    virtual void feed(std::span<const std::int16_t> samples) = 0;
    // Ends the analysis (its last windows are reported before it returns)
    // and lets go of the callback.
    virtual void finish() = 0;
};

}  // namespace ZorurAza
