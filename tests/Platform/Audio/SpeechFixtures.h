#pragma once

// Test audio made on the spot by espeak-ng and sox, so no recording is kept
// in the repository: spoken English followed by quiet, quiet alone (a faint
// noise floor, as a room sounds), and digital zeros.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestAudio {

// Runs a program with its arguments (no shell) and waits for it.
inline void run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed making test audio");
    }
}

inline const char* sentence() {
    return "This is a voice note about the garden. Water the tomatoes on Tuesday, and buy more seeds "
           "before the weekend.";
}

// Spoken sentence (about 6 s) at `rate` Hz and `channels` channels, followed by
// `quietSeconds` of a faint noise floor.
inline std::filesystem::path speech(const std::filesystem::path& folder, const std::string& name, double quietSeconds,
                                    int rate = 16000, int channels = 1) {
    auto spoken = folder / (name + ".spoken.wav");
    auto out = folder / (name + ".wav");
    run({"espeak-ng", "-w", spoken.string(), "-s", "150", sentence()});
    auto quiet = folder / (name + ".quiet.wav");
    run({"sox", "-V1", "-n", "-r", "22050", "-c", "1", "-b", "16", quiet.string(), "synth",
         std::to_string(quietSeconds > 0 ? quietSeconds : 0.01), "brownnoise", "vol", "0.001"});
    run({"sox", "-V1", spoken.string(), quiet.string(), "-r", std::to_string(rate), "-c", std::to_string(channels),
         "-b", "16", out.string()});
    std::filesystem::remove(spoken);
    std::filesystem::remove(quiet);
    return out;
}

// A faint noise floor only, no voice.
inline std::filesystem::path quiet(const std::filesystem::path& folder, const std::string& name, double seconds,
                                   int rate = 16000) {
    auto out = folder / (name + ".wav");
    run({"sox", "-V1", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", out.string(), "synth",
         std::to_string(seconds), "brownnoise", "vol", "0.001"});
    return out;
}

// Digital silence: every sample 0.
inline std::filesystem::path zeros(const std::filesystem::path& folder, const std::string& name, double seconds,
                                   int rate = 16000) {
    auto out = folder / (name + ".wav");
    run({"sox", "-V1", "-D", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", out.string(), "trim", "0",
         std::to_string(seconds)});
    return out;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavo-audio-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace TestAudio
