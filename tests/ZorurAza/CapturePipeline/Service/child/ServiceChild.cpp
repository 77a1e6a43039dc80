// The child the capture service's crash tests kill part-way:
//
//   capturepipeline-service-child FOLDER BASE_URL ANON_KEY VAULT_FILE MODE
//       opens the capture service over FOLDER against the server at
//       BASE_URL with the tokens in VAULT_FILE and runs one process().
//       MODE "hang": the transcription leg prints "transcribing <id>" and
//       never answers; "text": it answers "words from the child".
//
// Prints "done" after the work; exits 1 with the failure's description on
// standard error.
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/CapturePipeline/Service/CaptureService.h"
#include "ZorurAza/Session/FileVault.h"
#include "ZorurAza/Transcription/TranscriptionLeg.h"

#include <unistd.h>

#include <iostream>
#include <string>

namespace {

class ChildLeg : public ZorurAza::TranscriptionLeg {
public:
    explicit ChildLeg(bool hang) : hang_(hang) {}
    std::string name() const override { return "device"; }
    ZorurAza::LegOutcome transcribe(const std::filesystem::path& audio, ZorurAza::Privacy,
                                    const ZorurAza::CaptureLanguage&, std::stop_token) const override {
        if (hang_) {
            std::cout << "transcribing " << audio.stem().string() << std::endl;
            for (;;)
                ::pause();  // until the test kills the process
        }
        return ZorurAza::LegOutcome::text("words from the child");
    }

private:
    bool hang_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: capturepipeline-service-child FOLDER BASE_URL ANON_KEY VAULT_FILE MODE\n";
        return 2;
    }
    try {
        ZorurAza::CaptureService::Host host;
        host.keychain = std::make_shared<Platform::MemoryKeychain>();
        const std::string mode = argv[5];
        auto service = ZorurAza::CaptureService::open(
            argv[1], ZorurAza::TranscriptionChain({std::make_shared<ChildLeg>(mode == "hang")}),
            ZorurAza::Endpoint{argv[2], argv[3]}, std::make_shared<ZorurAza::FileVault>(argv[4]), argv[2], nullptr,
            host);
        service->process();
        std::cout << "done" << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
