#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace ZorurAza {

// Takes one block of 16 kHz one-channel signed 16-bit samples; callable from
// any thread.
using AudioSink = std::function<void(std::span<const std::int16_t>)>;

// Delivers the sound of a voice note as blocks of 16 kHz one-channel signed
// 16-bit samples, whatever the device's own format is.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Begins delivering blocks to the sink. Throws when it cannot.
    virtual void start(AudioSink sink) = 0;
    // Stops delivering and drops the sink; a block whose delivery had already
    // begun may still reach the sink while this runs.
    virtual void stop() = 0;
};

}  // namespace ZorurAza
