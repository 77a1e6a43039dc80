#pragma once

#include <chrono>

namespace Platform {

// What the sound server answers when asked whether we could record.
// Linux grants no per-app leave to use the microphone and never asks the
// person: we may record exactly when the server lets us in and has an input
// source. A sink's monitor is a source too, but it carries what the computer
// plays (the other side of a call), so it never counts as a microphone.
enum class MicrophoneAccess {
    recordable,  // the server let us in and has at least one input source
    noSource,    // the server let us in but has no input, monitors at most
    refused,     // no server, or it refused us, or it did not answer in time
};

// Asks the PulseAudio server (or PipeWire's PulseAudio service) once, waiting
// at most `limit`, so a server that hangs holds its caller no longer.
// Blocking (call it off the main thread); thread-safe (each call has its own
// connection); never throws.
MicrophoneAccess probeMicrophone(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace Platform
