#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Platform/Audio/AudioFormat.h"

namespace Platform {

// The sound input of this machine, used the way an audio engine's input node
// is: read its format, install one tap, start, stop. Taps run on the input's
// own capture thread; configuration observers run on a thread of the input's
// choosing, never inside a tap call, and may call back into the input.
class AudioInput {
public:
    using Tap = std::function<void(const AudioBuffer&)>;
    using Observer = std::function<void()>;
    using ObserverID = std::uint64_t;

    virtual ~AudioInput() = default;

    // The format the input delivers now; sampleRate 0 when there is none.
    virtual AudioFormat inputFormat() = 0;
    // Buffers of `bufferFrames` frames in `format` go to `tap` once started.
    // Replaces an earlier tap.
    virtual void installTap(std::size_t bufferFrames, AudioFormat format, Tap tap) = 0;
    // After it returns no tap call is running or will start.
    virtual void removeTap() = 0;
    // Throws AudioError when capture cannot begin.
    virtual void start() = 0;
    virtual void stop() = 0;

    // Called when the input device or its format changes.
    virtual ObserverID addConfigurationObserver(Observer observer) = 0;
    virtual void removeConfigurationObserver(ObserverID id) = 0;
};

}  // namespace Platform
