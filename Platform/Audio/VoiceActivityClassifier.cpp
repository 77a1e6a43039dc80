/*
 * Turns a stream of float samples into shares of speech and silence per window. makeAnalyzer
 * checks the settings and builds an analyzer, which gathers samples into 10 ms frames, asks WebRTC
 * for a yes or no on each full frame, and averages those answers over a window for the observer.
 * Positions are counted in frames since the start of the stream, and answers are dropped once the
 * next window no longer needs them. The analyzer holds no lock, so calls to it must not overlap.
 */
#include "Platform/Audio/VoiceActivityClassifier.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/SampleScale.h"

namespace Platform {

namespace {

constexpr int frameMs = 10;

// The scale runs backwards: a higher aggressiveness gives a lower likelihood, so fewer frames
// count as voice. Values out of range are clamped, so 7 acts as 3 and -1 as 0.
webrtc::VoiceDetection::Likelihood likelihoodFor(int aggressiveness) {
    switch (std::clamp(aggressiveness, 0, 3)) {
        case 0:
            return webrtc::VoiceDetection::kHighLikelihood;
        case 1:
            return webrtc::VoiceDetection::kModerateLikelihood;
        case 2:
            return webrtc::VoiceDetection::kLowLikelihood;
        default:
            return webrtc::VoiceDetection::kVeryLowLikelihood;
    }
}

class VoiceActivityAnalyzer final : public SoundStreamAnalyzer {
public:
    VoiceActivityAnalyzer(int sampleRate, int windowFrames, int hopFrames, int aggressiveness,
                          SoundClassifier::Observer observer)
        : sampleRate_(sampleRate),
          frameSamples_(sampleRate * frameMs / 1000),
          windowFrames_(windowFrames),
          hopFrames_(hopFrames),
          observer_(std::move(observer)),
          processing_(webrtc::AudioProcessing::Create()) {
        if (!processing_ || processing_->voice_detection()->Enable(true) != webrtc::AudioProcessing::kNoError ||
            processing_->voice_detection()->set_likelihood(likelihoodFor(aggressiveness)) !=
                webrtc::AudioProcessing::kNoError ||
            processing_->voice_detection()->set_frame_size_ms(frameMs) != webrtc::AudioProcessing::kNoError) {
            throw AudioError("the voice detector cannot start");
        }
        partial_.reserve(static_cast<std::size_t>(frameSamples_));
    }

    void analyze(std::span<const float> samples, std::int64_t framePosition) override {
        // Only the first call's position is kept. Later times come from counting frames, so the
        // blocks passed in must follow each other without gaps.
        if (!started_) {
            started_ = true;
            origin_ = framePosition;
        }
        for (float sample : samples) {
            partial_.push_back(int16Sample(sample));
            // At 16000 Hz a frame is 160 samples. A shorter remainder stays in partial_ for the
            // next call, so blocks may have any length.
            if (static_cast<int>(partial_.size()) == frameSamples_) {
                decide();
                partial_.clear();
            }
        }
    }

    void completeAnalysis() override {
        // The tail that no full window covered yet gets a window of its own.
        std::int64_t end = decided_;
        // With windows of 96 frames and a hop of 48, a stream of 100 frames has reported 0 to 96,
        // so this reports 48 to 100. A stream of exactly 96 frames adds nothing here.
        if (end > lastReportedEnd_ && end > windowStart_) report(windowStart_, end);
        voiced_.clear();
        partial_.clear();
        windowStart_ = decided_;
    }

private:
    void decide() {
        webrtc::AudioFrame frame;
        frame.sample_rate_hz_ = sampleRate_;
        frame.num_channels_ = 1;
        frame.samples_per_channel_ = static_cast<std::size_t>(frameSamples_);
        std::copy(partial_.begin(), partial_.end(), frame.data_);
        // A frame the processor rejects counts as unvoiced and does not stop the stream.
        bool voiced = processing_->ProcessStream(&frame) == webrtc::AudioProcessing::kNoError &&
                      processing_->voice_detection()->stream_has_voice();
        voiced_.push_back(voiced);
        ++decided_;
        while (decided_ - windowStart_ >= windowFrames_) {
            report(windowStart_, windowStart_ + windowFrames_);
            windowStart_ += hopFrames_;
        }
    }

    // Reports frames [from, to) (counted in 10 ms frames since the start).
    void report(std::int64_t from, std::int64_t to) {
        // The absolute number of the frame at the front of voiced_, which turns frame numbers into
        // deque indexes.
        std::int64_t base = decided_ - static_cast<std::int64_t>(voiced_.size());
        std::int64_t voicedCount = 0;
        for (std::int64_t i = from; i < to; ++i)
            voicedCount += voiced_[static_cast<std::size_t>(i - base)] ? 1 : 0;
        double share = static_cast<double>(voicedCount) / static_cast<double>(to - from);
        SoundClassificationResult result;
        double frameSeconds = frameMs / 1000.0;
        result.startSeconds = static_cast<double>(origin_) / sampleRate_ + static_cast<double>(from) * frameSeconds;
        result.durationSeconds = static_cast<double>(to - from) * frameSeconds;
        result.classifications = {{"speech", share}, {"silence", 1.0 - share}};
        // The sort is stable, so at a share of exactly 0.5 "speech" stays ahead of "silence".
        std::stable_sort(result.classifications.begin(), result.classifications.end(),
                         [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
        lastReportedEnd_ = to;
        // Frames before the next window are no longer needed.
        std::int64_t keepFrom = std::min(from + hopFrames_, decided_);
        // After the window 0 to 96 with a hop of 48, frames 0 to 47 go and 48 becomes the new
        // front.
        while (base < keepFrom && !voiced_.empty()) {
            voiced_.pop_front();
            ++base;
        }
        if (observer_) observer_(result);
    }

    int sampleRate_;
    int frameSamples_;
    std::int64_t windowFrames_;
    std::int64_t hopFrames_;
    SoundClassifier::Observer observer_;
    std::unique_ptr<webrtc::AudioProcessing> processing_;
    bool started_ = false;
    std::int64_t origin_ = 0;
    std::vector<std::int16_t> partial_;
    std::deque<bool> voiced_;
    std::int64_t decided_ = 0;
    std::int64_t windowStart_ = 0;
    std::int64_t lastReportedEnd_ = 0;
};

}  // namespace

std::unique_ptr<SoundStreamAnalyzer> VoiceActivityClassifier::makeAnalyzer(double sampleRate, double overlapFactor,
                                                                           Observer observer) {
    auto rate = static_cast<int>(std::lround(sampleRate));
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) {
        throw AudioError("the voice detector takes no audio at this rate");
    }
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(overlapFactor >= 0 && overlapFactor < 1)) throw AudioError("the voice detector takes no such overlap");
    int windowFrames = std::max(1, settings_.windowMs / frameMs);
    // A 960 ms window is 96 frames, and an overlap of 0.5 gives a hop of 48. The lower bound of 1
    // matters near full overlap: 0.999 rounds to 0, and the window would never advance.
    int hopFrames = std::max(1, static_cast<int>(std::lround(windowFrames * (1.0 - overlapFactor))));
    return std::make_unique<VoiceActivityAnalyzer>(rate, windowFrames, hopFrames, settings_.aggressiveness,
                                                   std::move(observer));
}

}  // namespace Platform
