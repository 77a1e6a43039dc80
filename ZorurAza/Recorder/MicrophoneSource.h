#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Audio/AudioInput.h"
#include "ZorurAza/Recorder/AudioSource.h"
#include "ZorurAza/Recorder/FixtureSamples.h"

namespace ZorurAza {

// Listens to the machine's sound input and converts each buffer on the fly
// to 16 kHz one-channel signed 16-bit blocks. A change of input device or
// format restarts it with the new format. With a replacement, every block
// carries the replacement's samples instead, at the microphone's pace.
class MicrophoneSource final : public AudioSource, public std::enable_shared_from_this<MicrophoneSource> {
    struct Token {};

public:
    // Over the default input of the sound server.
    static std::shared_ptr<MicrophoneSource> make(std::shared_ptr<FixtureSamples> replacingWith = nullptr);
    // Over the given input (a new one for each source).
    static std::shared_ptr<MicrophoneSource> make(std::unique_ptr<Platform::AudioInput> engine,
                                                  std::shared_ptr<FixtureSamples> replacingWith = nullptr);

    MicrophoneSource(Token, std::unique_ptr<Platform::AudioInput> engine, std::shared_ptr<FixtureSamples> replacement);
    ~MicrophoneSource() override;

    // Throws AudioSourceError "MicrophoneSource" 1 "no input format" when the
    // input has no usable format, and the input's own error when it cannot
    // start.
    void start(AudioSink sink) override;
    void stop() override;

    static constexpr std::size_t tapFrames = 4096;

private:
    void startTap();
    void configurationChanged();
    AudioSink currentSink();

    std::unique_ptr<Platform::AudioInput> engine_;
    std::mutex lock_;
    AudioSink sink_;
    std::vector<Platform::AudioInput::ObserverID> observers_;
    std::shared_ptr<FixtureSamples> replacement_;
};

}  // namespace ZorurAza
