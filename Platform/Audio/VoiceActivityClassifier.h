#pragma once

#include "Platform/Audio/SoundClassifier.h"

namespace Platform {

// A sound classifier over WebRTC's voice activity detector (the audio
// processing module's voice detection). The detector decides every 10 ms
// whether the frame holds a voice; a window of `windowMs` gets the label
// "speech" with the share of its frames that held one as its confidence, and
// "silence" with the rest. Results are delivered on the thread that calls
// analyze or completeAnalysis, within that call.
class VoiceActivityClassifier final : public SoundClassifier {
public:
    // How readily the detector calls a frame voiced: 0 (most readily) to 3
    // (least); WebRTC's own default is 2.
    struct Settings {
        int windowMs = 960;
        int aggressiveness = 2;
    };

    VoiceActivityClassifier() = default;
    explicit VoiceActivityClassifier(Settings settings) : settings_(settings) {}

    // Sample rates 8000, 16000, 32000 and 48000 only; others throw AudioError.
    std::unique_ptr<SoundStreamAnalyzer> makeAnalyzer(double sampleRate, double overlapFactor,
                                                      Observer observer) override;

private:
    Settings settings_;
};

}  // namespace Platform
