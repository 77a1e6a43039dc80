/*
 * Builds WAV fixtures by running espeak-ng and sox through runToolOrThrow, so a failing tool ends
 * the call with an exception. Speech is assembled from intermediate files in the caller's folder,
 * then joined and converted in one sox run; the quiet and zero files come straight from sox.
 */
#include "tests/Support/SpokenAudio.h"

#include "tests/Support/RunTool.h"

#include <vector>

namespace TestSupport {

namespace {

std::string number(double value) { return std::to_string(value); }

// A faint brown-noise floor, as a quiet room sounds.
void noiseFloor(const std::filesystem::path& out, double seconds, int rate) {
    runToolOrThrow({"sox", "-V1", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", out.string(), "synth",
                    number(seconds), "brownnoise", "vol", "0.001"});
}

}  // namespace

const char* sentence() {
    return "This is a voice note about the garden. Water the tomatoes on Tuesday, and buy more seeds "
           "before the weekend.";
}

std::filesystem::path speech(const std::filesystem::path& folder, const std::string& name, double quietSeconds,
                             int rate, int channels, const std::string& phrase) {
    const auto spoken = folder / (name + ".spoken.wav");
    const auto quietPart = folder / (name + ".quiet.wav");
    const auto out = folder / (name + ".wav");
    // The "--" ends the options, so a phrase that starts with a hyphen is still spoken.
    runToolOrThrow({"espeak-ng", "-w", spoken.string(), "-s", "150", "--", phrase});
    std::vector<std::string> join{"sox", "-V1", spoken.string()};
    if (quietSeconds > 0) {
        // sox joins inputs only when their sample rates match, so this part uses espeak-ng's usual
        // 22050 Hz instead of `rate`.
        noiseFloor(quietPart, quietSeconds, 22050);
        join.push_back(quietPart.string());
    }
    // Placed just before the output name, these options describe the output, so sox converts the
    // joined sound.
    for (const auto& word : {std::string("-r"), std::to_string(rate), std::string("-c"), std::to_string(channels),
                             std::string("-b"), std::string("16"), out.string()})
        join.push_back(word);
    runToolOrThrow(join);
    std::filesystem::remove(spoken);
    // Removing a file that does not exist is no error, so this also holds when no quiet part was
    // made.
    std::filesystem::remove(quietPart);
    return out;
}

std::filesystem::path quiet(const std::filesystem::path& folder, const std::string& name, double seconds, int rate) {
    const auto out = folder / (name + ".wav");
    noiseFloor(out, seconds, rate);
    return out;
}

std::filesystem::path zeros(const std::filesystem::path& folder, const std::string& name, double seconds, int rate) {
    const auto out = folder / (name + ".wav");
    // -D turns off dithering, which could put noise into the zeros.
    runToolOrThrow({"sox", "-V1", "-D", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", out.string(), "trim",
                    "0", number(seconds)});
    return out;
}

}  // namespace TestSupport
