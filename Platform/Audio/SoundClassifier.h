#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Platform {

// One label of a classified window and how sure the classifier is of it,
// from 0 to 1.
struct SoundClassification {
    std::string label;
    double confidence = 0;
};

// The verdict on one window of a stream: where it lies (seconds from the
// stream's frame 0) and its labels, most confident first.
struct SoundClassificationResult {
    double startSeconds = 0;
    double durationSeconds = 0;
    std::vector<SoundClassification> classifications;
};

// Classifies one stream of one-channel float samples window by window.
// Results go to the observer given when the analyzer was made; which thread
// delivers them is the analyzer's choice.
class SoundStreamAnalyzer {
public:
    virtual ~SoundStreamAnalyzer() = default;
    // `samples` start at `framePosition` of the stream.
    virtual void analyze(std::span<const float> samples, std::int64_t framePosition) = 0;
    // Ends the stream: the results of what is still held are delivered
    // before it returns, and none after.
    virtual void completeAnalysis() = 0;
};

// A sound classifier that can tell speech: makes one analyzer per stream.
class SoundClassifier {
public:
    using Observer = std::function<void(const SoundClassificationResult&)>;

    virtual ~SoundClassifier() = default;
    // `overlapFactor` in [0, 1): how much each window overlaps the one
    // before. Throws AudioError when no analyzer can be made.
    virtual std::unique_ptr<SoundStreamAnalyzer> makeAnalyzer(double sampleRate, double overlapFactor,
                                                              Observer observer) = 0;
};

}  // namespace Platform
