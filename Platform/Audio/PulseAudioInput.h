#pragma once

#include <memory>
#include <string>
#include <thread>

#include "Platform/Audio/AudioInput.h"

namespace Platform {

// The sound input through a PulseAudio server (or PipeWire's PulseAudio
// service): the named source, else the default one unless it is a sink's
// monitor, else the first source that is not a monitor; recorded as float
// samples at the source's own rate and channel count. A monitor carries what
// the computer plays, never what the person says: with nothing but monitors
// there is no input and no format. The server is reached on first
// use; without one the input has no format. Taps and configuration observers
// run on one capture thread of this input, never while the sound server's
// lock is held, so they may block and may call back into the input, or drop
// it.
class PulseAudioInput final : public AudioInput {
public:
    explicit PulseAudioInput(std::string sourceName = {});
    ~PulseAudioInput() override;
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    AudioFormat inputFormat() override;
    void installTap(std::size_t bufferFrames, AudioFormat format, Tap tap) override;
    void removeTap() override;
    void start() override;
    void stop() override;
    ObserverID addConfigurationObserver(Observer observer) override;
    void removeConfigurationObserver(ObserverID id) override;

private:
    struct Shared;
    struct Server;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Server> server_;
    std::thread capture_;
};

}  // namespace Platform
