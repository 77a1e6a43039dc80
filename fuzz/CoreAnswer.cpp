// The core's answers to each typed request. The first byte picks the
// request; the rest completes its answer line after the request's id, e.g.
// `"ok":true,"result":{"pulled":2}}`. Every request must end with its value
// or with the bridge's own failures (or an import record's), never with
// another error.
//
// The bridge writes to a real process: this program itself, started with
// TAVO_FUZZ_SILENT_CORE set, which reads its input and answers nothing.
#include "Platform/Async/Cancelled.h"
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Core/ImportDecodingError.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using tavo_helper::HelperCore;
using Json = HelperCore::Json;

struct Bridge {
    Platform::ManualExecutor executor;
    std::shared_ptr<HelperCore> core;

    Bridge() {
        HelperCore::Options options;
        options.executable = std::filesystem::read_symlink("/proc/self/exe");
        options.environment = {{"TAVO_FUZZ_SILENT_CORE", "1"}};
        core = HelperCore::make(executor, std::move(options));
    }
};

Bridge& bridge() {
    static Bridge shared;
    return shared;
}

template <class T>
void answer(Platform::Task<T> request, std::string_view rest) {
    auto& [executor, core] = bridge();
    auto handle = Platform::spawn(executor, std::move(request));
    executor.runReady();  // the request is written
    std::string line = "{\"id\":" + std::to_string(core->lastRequestID()) + ",";
    line.append(rest);
    line += '\n';  // nothing is left over for the next input
    core->receive(Platform::asBytes(line));
    executor.runReady();
    if (!handle.isDone()) {
        // An answer that did not read as one: nobody waits any longer.
        handle.cancel();
        executor.runReady();
    }
    if (!handle.isDone()) std::abort();
    try {
        (void)handle.result();
    } catch (const HelperCore::Failure&) {
    } catch (const tavo_helper::ImportDecodingError&) {
    } catch (const Platform::Cancelled&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("TAVO_FUZZ_SILENT_CORE")) {
        char block[4096];
        while (::read(STDIN_FILENO, block, sizeof block) > 0) {
        }
        std::_Exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    auto& core = *bridge().core;
    switch (data[0] % 16) {
        case 0:
            answer(core.sync(), rest);
            break;
        case 1:
            answer(core.status(), rest);
            break;
        case 2:
            answer(core.create("org", "body", "note"), rest);
            break;
        case 3: {
            ZorurAza::CaptureRecord record;
            record.id = "capture";
            answer(core.capture(record, "org", "capture.wav"), rest);
            break;
        }
        case 4:
            answer(core.jobsPass(), rest);
            break;
        case 5:
            answer(core.jobsReport(), rest);
            break;
        case 6:
            answer(core.agentsList(), rest);
            break;
        case 7:
            answer(core.agentsConnect("agent", {tavo_helper::AgentScope::read}, {}), rest);
            break;
        case 8:
            answer(core.mailScan({Json::object()}, "UTC"), rest);
            break;
        case 9:
            answer(core.mailFound(), rest);
            break;
        case 10:
            answer(core.importWhich("org", {}, {}, "import"), rest);
            break;
        case 11:
            answer(core.importSurvey("org", Json::object(), 60), rest);
            break;
        case 12:
            answer(core.importRun("org", Json::object(), [](tavo_helper::ImportPhase) {}), rest);
            break;
        case 13:
            answer(core.signOut(), rest);
            break;
        case 14:
            answer(core.agentsStop(), rest);
            break;
        default:
            answer(core.mailClear(), rest);
            break;
    }
    return 0;
}
