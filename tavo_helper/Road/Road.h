#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "ZorurAza/Recorder/FixtureSource.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

namespace tavo_helper {

class HelperModel;

// A voice note's whole road without windows: the central model signs in by
// an e-mailed code, records a sound file through the fixture source as if
// spoken into the microphone, transcribes it on this machine and hands it
// to the core; then it says what the core was handed.
struct Road {
    struct Options {
        std::string serverURL;
        std::string anonKey;
        std::string email;
        std::filesystem::path support;
        std::filesystem::path core;
        std::filesystem::path sound;
        double speed = 4;                                    // of the sound, against real time
        std::map<std::string, std::string> coreEnvironment;  // added to the core's
        std::map<std::string, std::string> environment;      // the model's view of the process's
    };

    // Parses "--server URL --anon-key KEY --email ADDRESS --support DIR --core PATH --sound FILE
    // [--speed X] [--core-log FILE]"; throws std::invalid_argument naming what is wrong.
    static Options parse(int argc, const char* const* argv);

    // Runs the road on `main`; `readCode` gives the e-mailed code. Reports
    // each step on `out`; throws std::runtime_error with the step that failed.
    static Platform::Task<void> run(Platform::Executor& main, Options options,
                                    std::function<Platform::Task<std::string>()> readCode, std::ostream& out);

private:
    // The steps after the model is made; `source` is the sound the model plays.
    static Platform::Task<void> drive(std::shared_ptr<HelperModel> model, const Options& options,
                                      std::function<Platform::Task<std::string>()> readCode, std::ostream& out,
                                      std::shared_ptr<ZorurAza::FixtureSource>& source);
};

}  // namespace tavo_helper
