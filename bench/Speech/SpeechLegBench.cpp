// Transcribes a 30-second spoken recording with the speech leg (model already
// loaded) and with pocketsphinx's command-line decoder on the same file, and
// prints both real-time factors and their ratio.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Speech/PocketsphinxEngine.h"
#include "ZorurAzaSpeech/SpeechLeg.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double recordingSeconds = 30.0;
constexpr int rounds = 5;

const char* text =
    "Remember to call the bank on Monday morning about the mortgage papers. After that, pick up the dry "
    "cleaning and buy bread, milk, eggs and coffee for the weekend. The team meeting moved to Thursday at "
    "three in the afternoon, so send the slides to Anna before lunch. Book a table for six people on Friday "
    "evening, and ask whether they have a quiet corner. Next month we should plan the trip to the mountains, "
    "check the train times, and find a hotel close to the station.";

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timeDecoder(const std::filesystem::path& recording) {
    const std::string model = Platform::PocketsphinxEngine::defaultModelRoot + std::string("/en-us");
    std::string command = "pocketsphinx_continuous -infile '" + recording.string() + "' -hmm " + model + "/en-us -lm " +
                          model + "/en-us.lm.bin -dict " + model + "/cmudict-en-us.dict -logfn /dev/null > /dev/null";
    auto start = Clock::now();
    run(command);
    return seconds(Clock::now() - start);
}

}  // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / "tavo-speech-bench";
    std::filesystem::create_directories(dir);
    auto raw = dir / "raw.wav", recording = dir / "spoken30.wav", blip = dir / "blip.wav";
    run("espeak-ng -s 150 -w '" + raw.string() + "' \"" + text + "\"");
    run("sox -V1 '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + recording.string() + "' pad 0 30 trim 0 30");
    run("sox -n -r 16000 -c 1 -b 16 '" + blip.string() + "' synth 0.1 sine 300");

    auto engine = Platform::PocketsphinxEngine::shared();
    ZorurAzaSpeech::SpeechLeg leg({"en-US"});
    auto english = ZorurAza::CaptureLanguage::fromCode("en");

    auto start = Clock::now();
    auto first = leg.transcribe(recording, ZorurAza::Privacy::standard, english);
    double firstTime = seconds(Clock::now() - start);
    int loadsAfterFirst = engine->modelLoads();

    std::vector<double> legTimes, decoderTimes, loadTimes;
    for (int round = 0; round < rounds; ++round) {
        start = Clock::now();
        auto outcome = leg.transcribe(recording, ZorurAza::Privacy::standard, english);
        legTimes.push_back(seconds(Clock::now() - start));
        if (outcome != first) std::fprintf(stderr, "round %d heard something else\n", round);
        decoderTimes.push_back(timeDecoder(recording));
        // The decoder loads its model on every run: a 0.1-second file
        // measures that cost, which is taken off to compare decoding alone.
        loadTimes.push_back(timeDecoder(blip));
    }
    int loadsAfterAll = engine->modelLoads();

    double legTime = median(legTimes), decoder = median(decoderTimes), load = median(loadTimes);
    double decodeOnly = std::max(decoder - load, 1e-9);
    std::printf("recording: %.0f s of espeak-ng speech, 16 kHz mono; %d rounds, medians\n", recordingSeconds, rounds);
    std::printf("heard: %s\n", first.value.c_str());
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
    std::filesystem::remove_all(dir);
    return loadsAfterAll == loadsAfterFirst ? 0 : 1;
}
