// The speech leg's peak memory over a long recording of real speech, against
// the bare decoder (the same pocketsphinx model and utterance rule, fed the
// file a second at a time) on the same audio. Each side runs in a process of
// its own, which reports its own peak resident size.
//   bench_SpeechMemory                 the whole comparison
//   bench_SpeechMemory --leg FILE      one side: the speech leg
//   bench_SpeechMemory --bare FILE     the other: the bare decoder
#include <pocketsphinx.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Speech/PcmBuffer.h"
#include "Platform/Speech/PcmFileReader.h"
#include "Platform/Speech/PocketsphinxEngine.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "bench/Support/Median.h"
#include "bench/Support/ProcessStatus.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// Each pair is one leg process and one bare process on the 20-minute recording.
constexpr int pairs = 5;
// Where the build found the recorded speech (scripts/setup bench installs it).
const char* testData = SPEECH_TESTDATA;

// Prints nothing but the peak in kB, since peakOf reads this process's output as a number.
int runLeg(const fs::path& recording) {
    ZorurAzaSpeech::SpeechLeg leg({"en-US"});
    auto outcome = leg.transcribe(recording, ZorurAza::Privacy::standard, ZorurAza::CaptureLanguage::fromCode("en"));
    (void)outcome;
    // VmHWM keeps the highest resident size of the process's life, so reading it at the end still
    // covers memory released earlier.
    std::printf("%lld\n", static_cast<long long>(BenchSupport::statusKiB("VmHWM")));
    return 0;
}

int runBare(const fs::path& recording) {
    const std::string root = Platform::PocketsphinxEngine::defaultModelRoot + std::string("/en-us");
    const std::string hmm = root + "/en-us", lm = root + "/en-us.lm.bin", dict = root + "/cmudict-en-us.dict";
    // The options are name and value pairs closed by the null pointer. TRUE makes an unknown
    // option an error instead of being passed over.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (config == nullptr) throw std::runtime_error("pocketsphinx refused its configuration");
    ps_decoder_t* decoder = ps_init(config);
    if (decoder == nullptr) throw std::runtime_error("pocketsphinx could not load its model");
    Platform::PcmFileReader file(recording);
    // One second in frames, such as 16000 at 16 kHz. One buffer of that size serves the whole
    // file, so the audio held does not grow with its length.
    const auto second = static_cast<std::uint32_t>(file.processingFormat().sampleRate);
    Platform::PcmBuffer buffer(file.processingFormat(), second);
    std::string text;
    // Samples are accepted only inside a started utterance, hence this start before the loop and
    // another after each end.
    ps_start_utt(decoder);
    bool heard = false;
    while (file.framePosition() < file.length()) {
        file.read(buffer, second);
        // An empty read ends the loop, which would otherwise spin if the position stopped short of
        // the length.
        if (buffer.frameLength() == 0) break;
        // The last read may fill only part of the buffer; the rest still holds older samples and
        // must not be decoded.
        auto samples = buffer.int16Samples().first(buffer.frameLength());
        // The two FALSE values mean that the search runs as the samples arrive and that this piece
        // is not the whole utterance.
        ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(decoder) != 0;
        heard = heard || inSpeech;
        // An utterance ends at the first silent piece after speech. For silence, speech, speech,
        // silence, heard turns true at the second piece and the end comes at the fourth; leading
        // silence ends nothing.
        if (!inSpeech && heard) {
            ps_end_utt(decoder);
            // The words belong to the decoder, so they are copied before the next utterance
            // starts. A null pointer means nothing was recognised.
            if (const char* words = ps_get_hyp(decoder, nullptr)) text += std::string(words) + " ";
            ps_start_utt(decoder);
            heard = false;
        }
    }
    // An utterance is open here however the loop ended, and speech running up to the end of the
    // file gets its words from this last one.
    ps_end_utt(decoder);
    if (const char* words = ps_get_hyp(decoder, nullptr)) text += words;
    ps_free(decoder);
    cmd_ln_free_r(config);
    std::printf("%lld\n", static_cast<long long>(BenchSupport::statusKiB("VmHWM")));
    return 0;
}

// Real recorded speech (Debian's pocketsphinx-testdata), one after another
// and repeated to `seconds`.
fs::path longRecording(const fs::path& folder, int seconds) {
    std::vector<std::string> parts;
    if (*testData == '\0')
        throw std::runtime_error("no recorded speech was found when the build was configured (scripts/setup bench)");
    for (const auto& entry : fs::directory_iterator(testData)) {
        if (entry.path().extension() == ".wav") parts.push_back(entry.path().string());
    }
    if (parts.empty()) throw std::runtime_error(std::string("no recordings in ") + testData + " (scripts/setup bench)");
    // Directory order is unspecified; sorting makes the joined recording the same on every run.
    std::sort(parts.begin(), parts.end());
    auto once = folder / "once.wav";
    auto command = std::vector<std::string>{"sox", "-V1"};
    command.insert(command.end(), parts.begin(), parts.end());
    command.push_back(once.string());
    TestSupport::runToolOrThrow(command);
    auto recording = folder / ("speech-" + std::to_string(seconds) + ".wav");
    // Repeating 100 times plays the joined file 101 times before the cut, so it must last at least
    // about 12 s to fill 1200.
    TestSupport::runToolOrThrow(
        {"sox", "-V1", once.string(), recording.string(), "repeat", "100", "trim", "0", std::to_string(seconds)});
    return recording;
}

// Runs this same program as a child for one side. Output that does not start with a number makes
// stol throw, and the exception reaches main through the future.
long peakOf(const std::string& self, const std::string& side, const fs::path& recording) {
    return std::stol(TestSupport::runToolOrThrow({self, side, recording.string()}));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--leg") return runLeg(argv[2]);
        if (argc == 3 && std::string(argv[1]) == "--bare") return runBare(argv[2]);
        // Resolved in this process, because in another process /proc/self/exe would name that
        // process's own program.
        const std::string self = fs::canonical("/proc/self/exe").string();
        // Declared before the futures, so it is destroyed after them. A future from std::async
        // waits in its destructor, so even after an exception the folder outlives the children
        // reading from it.
        TestSupport::TemporaryFolder dir("tavo-speech-memory");
        const auto shortOne = longRecording(dir.path(), 300), longOne = longRecording(dir.path(), 1200);

        // The sides run side by side: each process's peak is its own.
        std::vector<std::future<long>> legs, bares;
        // With the two short runs below, twelve children are started without waiting for one
        // another.
        for (int pair = 0; pair < pairs; ++pair) {
            legs.push_back(std::async(std::launch::async, peakOf, self, "--leg", longOne));
            bares.push_back(std::async(std::launch::async, peakOf, self, "--bare", longOne));
        }
        auto shortLeg = std::async(std::launch::async, peakOf, self, "--leg", shortOne);
        auto shortBare = std::async(std::launch::async, peakOf, self, "--bare", shortOne);

        std::vector<double> ratios, legPeaks;
        for (int pair = 0; pair < pairs; ++pair) {
            // get waits for the child and rethrows its failure here, which ends the comparison.
            const long leg = legs[pair].get(), bare = bares[pair].get();
            legPeaks.push_back(static_cast<double>(leg));
            ratios.push_back(static_cast<double>(leg) / static_cast<double>(bare));
            std::printf("20 min: speech leg %ld kB, bare decoder %ld kB, ratio %.3f\n", leg, bare, ratios.back());
        }
        const long legShort = shortLeg.get(), bareShort = shortBare.get();
        std::printf("5 min: speech leg %ld kB, bare decoder %ld kB, ratio %.3f\n", legShort, bareShort,
                    static_cast<double>(legShort) / static_cast<double>(bareShort));
        std::printf("peak ratio over %d pairs: min %.3f, median %.3f (goal at most 1.2)\n", pairs,
                    *std::min_element(ratios.begin(), ratios.end()), BenchSupport::median(ratios));
        // 15 is the difference in minutes. A median of 215040 kB against 184320 kB is 30720 kB, or
        // 30 MB, which gives 2.00 MB a minute.
        std::printf("speech leg's growth from 5 to 20 min: %.2f MB a minute\n",
                    (BenchSupport::median(legPeaks) - static_cast<double>(legShort)) / 1024.0 / 15.0);
        // The goal is printed for the reader only; a ratio above it still exits with 0.
        return 0;
    } catch (const std::exception& failure) {
        // Children come through here too: the message goes to the error stream, apart from the
        // number that peakOf parses.
        std::fprintf(stderr, "bench_SpeechMemory: %s\n", failure.what());
        return 1;
    }
}
