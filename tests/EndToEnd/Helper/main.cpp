// A helper that records a voice note and is killed while it records: it
// starts the note through the central model, says "recording" once the whole
// sound reached the file, and waits to be killed.

#include "Platform/Async/RunLoop.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/Recorder/FixtureSource.h"
#include "tavo_helper/Model/HelperModel.h"

#include <cstdio>
#include <functional>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: end_to_end_helper SUPPORT-FOLDER SOUND.wav\n";
        return 2;
    }
    Platform::RunLoop loop;
    tavo_helper::HelperModel::Surroundings surroundings;
    surroundings.defaults = std::make_shared<Platform::MemoryDefaults>();
    surroundings.keychain = std::make_shared<Platform::MemoryKeychain>();
    surroundings.support = argv[1];
    surroundings.legs = ZorurAza::TranscriptionChain::Legs{};
    const std::filesystem::path sound = argv[2];
    std::shared_ptr<ZorurAza::FixtureSource> source;
    surroundings.microphone = [&] {
        source = std::make_shared<ZorurAza::FixtureSource>(sound, 4.0, true);
        return source;
    };
    auto model = tavo_helper::HelperModel::make(loop, std::move(surroundings));

    model->startRecording();
    std::function<void()> check = [&] {
        if (source && model->recorder->activeDurationMs() >= source->totalSamples() / 16 + 200) {
            std::cout << "recording" << std::endl;
            return;  // nothing more to do but wait for the end
        }
        loop.runAfter(std::chrono::milliseconds(20), check);
    };
    loop.post(check);
    loop.run();
}
