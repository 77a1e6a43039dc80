/*
 * Runs generated speech, quiet and zeros through the classifier's streaming analyzer and checks
 * which time windows it reports as speech. Samples go in as consecutive blocks with their start
 * frame, results come back through a callback, and completeAnalysis ends the stream and delivers
 * what remains. The window test uses silent samples, since only the timing and number of results
 * matter there.
 */
#include "Platform/Audio/VoiceActivityClassifier.h"

#include <gtest/gtest.h>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFileReader.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace {

using Platform::SoundClassificationResult;

// Confidence of the "speech" label, or -1 when the result has no such label; that lies below the
// 0.5 limit used here, so it does not count as speech.
double speechShare(const SoundClassificationResult& result) {
    for (const auto& classification : result.classifications) {
        if (classification.label == "speech") return classification.confidence;
    }
    return -1;
}

// Collects the results for a whole file. The file must be 16 kHz mono: the analyzer is made for
// that rate, and the sample index is passed on as the frame position. The default block of 1600
// frames is 0.1 s.
std::vector<SoundClassificationResult> classify(const std::filesystem::path& file, std::size_t block = 1600) {
    Platform::AudioFileReader reader(file);
    auto samples = reader.readAll();
    std::vector<SoundClassificationResult> results;
    Platform::VoiceActivityClassifier classifier;
    auto analyzer = classifier.makeAnalyzer(16000, 0.5, [&](const auto& result) { results.push_back(result); });
    for (std::size_t at = 0; at < samples.size(); at += block) {
        // The last block is shorter when the length is not a multiple of block.
        auto count = std::min(block, samples.size() - at);
        analyzer->analyze(std::span(samples).subspan(at, count), static_cast<std::int64_t>(at));
    }
    // Must come before the return, or the window for the unfinished tail would be absent from the
    // results.
    analyzer->completeAnalysis();
    return results;
}

TEST(VoiceActivityClassifier, TellsSpokenWordsFromTheQuietAfterThem) {
    TestSupport::TemporaryFolder folder;
    auto results = classify(TestSupport::speech(folder.path(), "speech", 10.0));
    ASSERT_FALSE(results.empty());
    int speechWindows = 0;
    double lastSpeechEnd = 0;
    for (const auto& result : results) {
        if (speechShare(result) >= 0.5) {
            ++speechWindows;
            // Results arrive in stream order, so the last assignment holds the end of the latest
            // speech window.
            lastSpeechEnd = result.startSeconds + result.durationSeconds;
        }
    }
    // The sentence lasts about 7.4 s and is followed by 10 s of a noise floor.
    EXPECT_GE(speechWindows, 10);
    EXPECT_GT(lastSpeechEnd, 6.0);
    EXPECT_LT(lastSpeechEnd, 9.5);
    for (const auto& result : results) {
        // Windows that start this late lie well past the spoken part, so they must contain nothing
        // but the noise floor.
        if (result.startSeconds >= 9.0) {
            EXPECT_LT(speechShare(result), 0.5) << result.startSeconds;
        }
    }
}

TEST(VoiceActivityClassifier, QuietAndDigitalZerosHoldNoSpeech) {
    TestSupport::TemporaryFolder folder;
    for (const auto& file :
         {TestSupport::quiet(folder.path(), "quiet", 8.0), TestSupport::zeros(folder.path(), "zeros", 8.0)}) {
        auto results = classify(file);
        ASSERT_FALSE(results.empty());
        for (const auto& result : results)
            EXPECT_LT(speechShare(result), 0.5) << file << " " << result.startSeconds;
    }
}

TEST(VoiceActivityClassifier, HalfOverlappingWindowsCoverTheStreamAndItsTail) {
    std::vector<SoundClassificationResult> results;
    Platform::VoiceActivityClassifier classifier;
    auto analyzer = classifier.makeAnalyzer(16000, 0.5, [&](const auto& result) { results.push_back(result); });
    // 2.5 s in odd-sized blocks, starting at frame 0.
    std::vector<float> samples(40000, 0.0f);
    // This block is shorter than one window of 15360 frames, so the first window has to be put
    // together from both calls.
    analyzer->analyze(std::span(samples).subspan(0, 12345), 0);
    analyzer->analyze(std::span(samples).subspan(12345), 12345);
    // Windows are 15360 frames long and start 7680 apart. The fourth covers 23040 to 38400; a
    // fifth would need frame 46080, but only 40000 came in.
    ASSERT_EQ(results.size(), 4u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_NEAR(results[i].startSeconds, 0.48 * double(i), 1e-9);
        EXPECT_NEAR(results[i].durationSeconds, 0.96, 1e-9);
        EXPECT_EQ(results[i].classifications.size(), 2u);
    }
    analyzer->completeAnalysis();
    ASSERT_EQ(results.size(), 5u);
    EXPECT_NEAR(results[4].startSeconds, 1.92, 1e-9);
    // The tail window starts at frame 30720, or 1.92 s, and is cut to 0.58 s so that it ends with
    // the audio instead of at 2.88 s.
    EXPECT_NEAR(results[4].startSeconds + results[4].durationSeconds, 2.5, 1e-9);
    // Completing a second time must not deliver the tail again.
    analyzer->completeAnalysis();
    EXPECT_EQ(results.size(), 5u);
}

TEST(VoiceActivityClassifier, RefusesRatesTheDetectorCannotTake) {
    Platform::VoiceActivityClassifier classifier;
    EXPECT_THROW(classifier.makeAnalyzer(44100, 0.5, nullptr), Platform::AudioError);
    // A full overlap would leave no step between windows, so the analysis could not advance.
    EXPECT_THROW(classifier.makeAnalyzer(16000, 1.0, nullptr), Platform::AudioError);
    // The callback may be null here because no audio is ever passed to the analyzer.
    EXPECT_NO_THROW(classifier.makeAnalyzer(48000, 0.0, nullptr));
}

}  // namespace
