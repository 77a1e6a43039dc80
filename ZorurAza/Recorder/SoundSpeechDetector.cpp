/*
 * Turns blocks of 16-bit samples into speech verdicts by way of a stream analyzer. Starting puts a
 * new analyzer and the callback in place on the serial queue, feeding queues a copy of each block
 * for conversion to float and analysis, and finishing completes the analysis and clears both.
 * Results come back through the Receiver, which the analyzer's callback holds weakly, so a result
 * that arrives after the Receiver is gone is dropped.
 */
#include "ZorurAza/Recorder/SoundSpeechDetector.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "Platform/Audio/SampleScale.h"
#include "Platform/Audio/VoiceActivityClassifier.h"
#include "ZorurAza/Recording/PCM.h"

namespace ZorurAza {

// Where results land. Results may come on another thread than the queue, so
// the callback is read and changed under this lock; it is called outside it.
struct SoundSpeechDetector::Receiver {
    double confidence;
    std::mutex lock;
    Window window;

    void produce(const Platform::SoundClassificationResult& result) {
        Window call;
        {
            std::lock_guard guard(lock);
            call = window;
        }
        if (!call) return;
        bool isSpeech = false;
        for (const auto& classification : result.classifications) {
            // One matching label is enough and the threshold is inclusive: with 0.5 set, a "shout"
            // at exactly 0.5 counts.
            if (speechClasses().contains(classification.label) && classification.confidence >= confidence) {
                isSpeech = true;
                break;
            }
        }
        // Whole milliseconds that binary fractions put a hair below keep their
        // value; everything else is cut toward zero.
        auto toMs = [](double seconds) { return static_cast<std::int64_t>(std::trunc(seconds * 1000.0 + 1e-6)); };
        // A start of 1.005 s, which multiplies out just under 1005, gives 1005 ms. The end is
        // summed in seconds before it is cut: 0.0105 + 0.0105 s gives 21 ms, where adding two cut
        // values would give 20.
        call(isSpeech, toMs(result.startSeconds), toMs(result.startSeconds + result.durationSeconds));
    }
};

struct SoundSpeechDetector::Analysis {
    std::unique_ptr<Platform::SoundStreamAnalyzer> analyzer;
    // Samples analyzed since start, and so the index of the next block's first sample: after two
    // blocks of 1600 the third is analyzed at 3200.
    std::int64_t position = 0;
};

SoundSpeechDetector::SoundSpeechDetector(double confidence)
    : SoundSpeechDetector(confidence, std::make_shared<Platform::VoiceActivityClassifier>()) {}

SoundSpeechDetector::SoundSpeechDetector(double confidence, std::shared_ptr<Platform::SoundClassifier> classifier)
    : confidence(confidence),
      classifier_(std::move(classifier)),
      receiver_(std::make_shared<Receiver>()),
      analysis_(std::make_shared<Analysis>()),
      queue_(std::make_unique<Platform::SerialQueue>("notes.speech-detector")) {
    receiver_->confidence = confidence;
}

SoundSpeechDetector::~SoundSpeechDetector() {
    // Analysis still queued ends with the queue; nothing is reported after.
    {
        std::lock_guard guard(receiver_->lock);
        receiver_->window = nullptr;
    }
    // Runs after the blocks already queued; their verdicts find no callback any more.
    queue_->sync([analysis = analysis_] { analysis->analyzer.reset(); });
    queue_.reset();
}

const std::set<std::string>& SoundSpeechDetector::speechClasses() {
    static const std::set<std::string> classes{"speech", "shout", "yell", "whispering"};
    return classes;
}

void SoundSpeechDetector::start(Window window) {
    std::weak_ptr<Receiver> receiver = receiver_;
    // Made before any state changes, so that a throw leaves the earlier analysis and its callback
    // in place.
    auto analyzer = classifier_->makeAnalyzer(static_cast<double>(PCM::sampleRate), 0.5,
                                              [receiver](const Platform::SoundClassificationResult& result) {
                                                  if (auto alive = receiver.lock()) alive->produce(result);
                                              });
    queue_->sync([&] {
        {
            std::lock_guard guard(receiver_->lock);
            receiver_->window = std::move(window);
        }
        analysis_->analyzer = std::move(analyzer);  // an earlier analysis is dropped, not completed
        analysis_->position = 0;
    });
}

void SoundSpeechDetector::feed(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    // The samples are copied because the caller's span need not outlive this call.
    queue_->async([analysis = analysis_, block = std::vector<std::int16_t>(samples.begin(), samples.end())] {
        if (!analysis->analyzer) return;
        std::vector<float> buffer;
        try {
            buffer.resize(block.size());
        } catch (const std::bad_alloc&) {
            return;
        }
        for (std::size_t i = 0; i < block.size(); ++i)
            buffer[i] = Platform::floatSample(block[i]);
        analysis->analyzer->analyze(buffer, analysis->position);
        analysis->position += static_cast<std::int64_t>(block.size());
    });
}

void SoundSpeechDetector::finish() {
    queue_->sync([this] {
        // Comes before the callback is cleared, so that the last windows still reach it, and
        // before the lock is taken, because produce takes the same lock and may run on this
        // thread.
        if (analysis_->analyzer) analysis_->analyzer->completeAnalysis();
        analysis_->analyzer.reset();
        std::lock_guard guard(receiver_->lock);
        receiver_->window = nullptr;
    });
}

}  // namespace ZorurAza
