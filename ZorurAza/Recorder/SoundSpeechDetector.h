#pragma once

#include <memory>
#include <set>
#include <string>

#include "Platform/Async/SerialQueue.h"
#include "Platform/Audio/SoundClassifier.h"
#include "ZorurAza/Recorder/SpeechDetector.h"

namespace ZorurAza {

// The speech detector over a sound classifier: half-overlapping windows, a
// window is speech when one of the speech-like labels reaches `confidence`.
// Conversion and analysis run on the serial queue "notes.speech-detector",
// so feeding never waits for the classifier; window verdicts are reported on
// whatever thread the classifier delivers them.
class SoundSpeechDetector final : public SpeechDetector {
public:
    // Over WebRTC's voice activity detector.
    explicit SoundSpeechDetector(double confidence);
    SoundSpeechDetector(double confidence, std::shared_ptr<Platform::SoundClassifier> classifier);
    ~SoundSpeechDetector() override;

    // The classifier's error is thrown unchanged; the detector is then as
    // before.
    void start(Window window) override;
    void feed(std::span<const std::int16_t> samples) override;
    void finish() override;

    // The labels that count as speech: "speech", "shout", "yell", "whispering".
    static const std::set<std::string>& speechClasses();

    const double confidence;

private:
    struct Receiver;
    struct Analysis;
    std::shared_ptr<Platform::SoundClassifier> classifier_;
    std::shared_ptr<Receiver> receiver_;
    // Touched only on the queue; the queue's work holds it, not the detector.
    std::shared_ptr<Analysis> analysis_;
    std::unique_ptr<Platform::SerialQueue> queue_;
};

}  // namespace ZorurAza
