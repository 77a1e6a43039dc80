#pragma once

#include <chrono>

namespace Platform {

// What the sound server answers when asked whether we could record.
// Linux grants no per-app leave to use the microphone and never asks the
// person: we may record exactly when the server lets us in and has a source.
enum class MicrophoneAccess {
    recordable,  // the server let us in and has at least one source
    noSource,    // the server let us in but has nothing to record from
    refused,     // no server, or it refused us, or it did not answer in time
};

// Asks the PulseAudio server (or PipeWire's PulseAudio service) once, waiting
// at most `limit`: the read runs on the main thread once a second while a
// permission card waits, so a server that hangs must not hang the helper.
// Blocking; thread-safe (each call has its own connection); never throws.
MicrophoneAccess probeMicrophone(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace Platform
