// Transcribes a 30-second spoken recording with the speech leg (model already
// loaded) and with pocketsphinx's command-line decoder on the same file, and
// prints both real-time factors and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Speech/PocketsphinxEngine.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "bench/Support/Median.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The divisor of every real-time factor. The sox trim in main spells the same length as text, so
// the two must change together.
constexpr double recordingSeconds = 30.0;
constexpr int rounds = 5;

// Its spoken form has to stay under 30 seconds, or the trim in main cuts off the end.
const char* text =
    "Remember to call the bank on Monday morning about the mortgage papers. After that, pick up the dry "
    "cleaning and buy bread, milk, eggs and coffee for the weekend. The team meeting moved to Thursday at "
    "three in the afternoon, so send the slides to Anna before lunch. Book a table for six people on Friday "
    "evening, and ask whether they have a quiet corner. Next month we should plan the trip to the mountains, "
    "check the train times, and find a hotel close to the station.";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Wall time of a whole decoder process: start, model load and decoding. main runs it on a very
// short file too, to tell the load from the rest.
double timeDecoder(const std::filesystem::path& recording) {
    // Built from the engine's own model root, so the decoder reads its model from the same place.
    const std::string model = Platform::PocketsphinxEngine::defaultModelRoot + std::string("/en-us");
    const std::vector<std::string> command{"pocketsphinx_continuous",
                                           "-infile",
                                           recording.string(),
                                           "-hmm",
                                           model + "/en-us",
                                           "-lm",
                                           model + "/en-us.lm.bin",
                                           "-dict",
                                           model + "/cmudict-en-us.dict",
                                           "-logfn",
                                           "/dev/null"};
    auto start = Clock::now();
    TestSupport::runToolOrThrow(command);
    return seconds(Clock::now() - start);
}

}  // namespace

int main() {
    TestSupport::TemporaryFolder dir("tavo-speech-bench");
    // The spoken text padded with zeros to exactly 30 seconds.
    auto spoken = TestSupport::speech(dir.path(), "spoken", 0, 16000, 1, text);
    // The padding alone lasts 30 seconds, so speech and padding together are long enough for any
    // spoken length: 24 s of speech gives 54 s, which the trim cuts to 30.
    auto padding = TestSupport::zeros(dir.path(), "padding", recordingSeconds);
    auto recording = dir / "spoken30.wav", blip = dir / "blip.wav";
    TestSupport::runToolOrThrow(
        {"sox", "-V1", spoken.string(), padding.string(), recording.string(), "trim", "0", "30"});
    // A 300 Hz tone in the recording's format, with next to nothing to decode.
    TestSupport::runToolOrThrow(
        {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", blip.string(), "synth", "0.1", "sine", "300"});

    auto engine = Platform::PocketsphinxEngine::shared();
    ZorurAzaSpeech::SpeechLeg leg({"en-US"});
    auto english = ZorurAza::CaptureLanguage::fromCode("en");

    // Timed apart from the rounds because it carries the model load. Its outcome is the reference
    // for the later ones.
    auto start = Clock::now();
    auto first = leg.transcribe(recording, ZorurAza::Privacy::standard, english);
    double firstTime = seconds(Clock::now() - start);
    // Taken after the first transcription, so that any later rise means the model was loaded
    // again.
    int loadsAfterFirst = engine->modelLoads();

    std::vector<double> legTimes, decoderTimes, loadTimes;
    for (int round = 0; round < rounds; ++round) {
        start = Clock::now();
        auto outcome = leg.transcribe(recording, ZorurAza::Privacy::standard, english);
        legTimes.push_back(seconds(Clock::now() - start));
        // A differing outcome is only reported: the round's time still counts and the exit code
        // does not change.
        if (outcome != first) std::fprintf(stderr, "round %d heard something else\n", round);
        // The three measurements take turns within a round, so a slow spell of the machine touches
        // all of them rather than one.
        decoderTimes.push_back(timeDecoder(recording));
        // The decoder loads its model on every run: a 0.1-second file
        // measures that cost, which is taken off to compare decoding alone.
        loadTimes.push_back(timeDecoder(blip));
    }
    int loadsAfterAll = engine->modelLoads();

    double legTime = BenchSupport::median(legTimes), decoder = BenchSupport::median(decoderTimes),
           load = BenchSupport::median(loadTimes);
    // With medians of 2.5 s for the whole run and 0.4 s for the load, decoding takes 2.1 s, and a
    // leg of 2.31 s gives a ratio of 1.1. The floor keeps the divisor positive if noise makes the
    // load the larger.
    double decodeOnly = std::max(decoder - load, 1e-9);
    std::printf("recording: %.0f s of espeak-ng speech, 16 kHz mono; %d rounds, medians\n", recordingSeconds, rounds);
    std::printf("heard: %s\n", first.value.c_str());
    // RTF is time over audio here, so smaller is faster: 3 s for this recording is 0.1.
    std::printf("first transcription (model load included): %.3f s, RTF %.4f\n", firstTime,
                firstTime / recordingSeconds);
    std::printf("speech leg, model loaded:                  %.3f s, RTF %.4f\n", legTime, legTime / recordingSeconds);
    std::printf("pocketsphinx_continuous, whole run:        %.3f s, RTF %.4f\n", decoder, decoder / recordingSeconds);
    std::printf("pocketsphinx_continuous, model load only:  %.3f s\n", load);
    std::printf("pocketsphinx_continuous, decoding only:    %.3f s, RTF %.4f\n", decodeOnly,
                decodeOnly / recordingSeconds);
    std::printf("ratio leg / decoding only: %.3f (goal <= 1.2)\n", legTime / decodeOnly);
    std::printf("ratio leg / whole decoder run: %.3f\n", legTime / decoder);
    std::printf("model loads: %d after the first transcription, %d after all\n", loadsAfterFirst, loadsAfterAll);
    // Only a repeated model load fails the run; missing the printed goal does not. The
    // command-line decoder loads its model in its own process, so it does not enter this count.
    return loadsAfterAll == loadsAfterFirst ? 0 : 1;
}
