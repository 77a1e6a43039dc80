// A note update that hands 1000 pending captures and 100 typed notes to the
// stand-in core, next to the same number of bare bridge round trips (the
// same "capture" and "create" requests, one at a time, as the update sends
// them) to the same stand-in. Their ratio is what the model adds: its store
// reads and writes and its bookkeeping around each request.
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Recording/PCM.h"
#include "bench/Support/Median.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Model/TypedNote.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

using namespace tavo_helper;
using Json = nlohmann::json;

namespace {

const std::filesystem::path standIn = TAVO_BINARY_DIR "/standins/core/tavo-helper-core";
constexpr int captureCount = 1000;
constexpr int typedCount = 100;

// The bridge and the model log to standard error; the output stays readable.
struct QuietErrors {
    int saved = ::dup(STDERR_FILENO);
    QuietErrors() {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietErrors() {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
};

template <class T>
T runToEnd(Platform::ManualExecutor& executor, Platform::Task<T> task) {
    auto handle = Platform::spawn(executor, std::move(task));
    executor.runUntil([&] { return handle.isDone(); }, std::chrono::minutes(10));
    if constexpr (std::is_void_v<T>)
        handle.result();
    else
        return handle.result();
}

// A fresh folder under the temporary folder, gone with the object.
struct Folder {
    std::filesystem::path path;
    Folder() {
        char name[] = "/tmp/tavo-bench-model-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

// One person signed in at the stand-in server, whose tokens every model of
// the run finds in the keychain.
struct Person {
    standins::ServerProcess server;
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    Folder first;

    Person() {
        defaults->set("runsJobs", false);
        Platform::ManualExecutor executor;
        auto model = make(executor, first.path);
        runToEnd(executor, model->sendCode("bench@example.com"));
        runToEnd(executor, model->verifyCode(*server.emailedCode("bench@example.com")));
        settle(executor, model);
    }
    std::shared_ptr<HelperModel> make(Platform::ManualExecutor& executor, const std::filesystem::path& folder) {
        HelperModel::Surroundings made;
        made.info = Json{{"NotesSupabaseURL", server.baseURL()}, {"NotesAnonKey", server.anonKey()}};
        made.defaults = defaults;
        made.support = folder / "Notes Helper";
        made.keychain = keychain;
        made.core = HelperCore::Options{standIn, {}, nullptr};
        made.legs = ZorurAza::TranscriptionChain::Legs{};
        return HelperModel::make(executor, std::move(made));
    }
    static void settle(Platform::ManualExecutor& executor, std::shared_ptr<HelperModel>& model) {
        std::weak_ptr<HelperModel> weak = model;
        model.reset();
        executor.runUntil([&] { return weak.expired(); }, std::chrono::minutes(1));
        executor.runReady();
    }
};

// The store's pending captures with their recordings, and the typed notes,
// as a day of notes leaves them. The stand-in core reports a recording it
// can read as uploaded: a capture without one would stay unfinished and be
// handed again by the update's second pass.
void fill(HelperModel& model) {
    auto& store = *model.captures;
    const auto now = std::chrono::system_clock::now();
    const auto header = ZorurAza::PCM::header(0);
    for (int i = 0; i < captureCount; ++i) {
        const auto id = Platform::newUuid();
        std::ofstream(store.audioDir() / (id + ".wav"), std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        store.insertRecording(id, id + ".wav", now - std::chrono::seconds(captureCount - i), std::nullopt,
                              std::nullopt);
        store.closeRecording(id, 1000, ZorurAza::CaptureStore::RecordingEnd::stopped, std::nullopt);
        store.markTranscribed(id, "note number " + std::to_string(i), "speech", std::nullopt);
    }
    for (int i = 0; i < typedCount; ++i)
        writeTyped({Platform::newUuid(), std::nullopt, "typed note " + std::to_string(i)}, model.typedFolder());
}

Platform::Task<void> roundTrips(std::shared_ptr<HelperCore> core, std::string org, std::filesystem::path audio) {
    for (int i = 0; i < captureCount; ++i) {
        ZorurAza::CaptureRecord record;
        record.id = Platform::newUuid();
        record.state = ZorurAza::CaptureState::transcribed;
        record.audioFile = record.id + ".wav";
        record.startedAt = std::chrono::system_clock::now();
        record.durationMs = 1000;
        record.rawTranscript = "note number " + std::to_string(i);
        record.transcribedBy = "speech";
        co_await core->capture(record, org, audio / record.audioFile);
    }
    for (int i = 0; i < typedCount; ++i)
        co_await core->create(org, "typed note " + std::to_string(i), Platform::newUuid());
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This process's CPU time so far, every thread, in milliseconds.
double cpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One iteration is one pair: the bare round trips, then the note update,
// each on a fresh model of the same person with a core connected before
// the clock runs. Each pair gives a ratio; the machine is shared, so the
// least and the median of the pairs say more than their sum.
void noteUpdateAgainstRoundTrips(benchmark::State& state, Person& who) {
    QuietErrors quiet;
    std::vector<double> bare, update, ratios, cpuRatios;
    for (auto _ : state) {
        double bareMs = 0, bareCpu = 0;
        {
            Folder folder;
            Platform::ManualExecutor executor;
            auto model = who.make(executor, folder.path);
            runToEnd(executor, model->connectCore());
            const auto org = runToEnd(executor, model->organisationID());
            auto core = model->core;
            const auto start = Clock::now();
            const auto cpu = cpuMilliseconds();
            runToEnd(executor, roundTrips(core, org, folder.path / "Audio"));
            bareMs = millisecondsSince(start);
            bareCpu = cpuMilliseconds() - cpu;
            core.reset();
            Person::settle(executor, model);
        }
        Folder folder;
        Platform::ManualExecutor executor;
        auto model = who.make(executor, folder.path);
        fill(*model);
        runToEnd(executor, model->connectCore());
        runToEnd(executor, model->organisationID());
        const auto start = Clock::now();
        const auto cpu = cpuMilliseconds();
        runToEnd(executor, model->updateNotes(HelperModel::Press::pressed));
        const double took = millisecondsSince(start);
        const double tookCpu = cpuMilliseconds() - cpu;
        bare.push_back(bareMs);
        update.push_back(took);
        ratios.push_back(took / bareMs);
        cpuRatios.push_back(tookCpu / bareCpu);
        state.SetIterationTime(took / 1000);
        if (model->problem.get()) state.SkipWithError(model->problem.get()->c_str());
        for (const auto& row : model->captures->all())
            if (!row.serverWritten) {
                state.SkipWithError("the update did not hand every capture over");
                break;
            }
        Person::settle(executor, model);
    }
    state.counters["bare_ms"] = BenchSupport::median(bare);
    state.counters["update_ms"] = BenchSupport::median(update);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = BenchSupport::median(ratios);
    state.counters["cpu_ratio_median"] = BenchSupport::median(cpuRatios);
    for (std::size_t pair = 0; pair < ratios.size(); ++pair)
        std::printf("pair %zu: bare %.0f ms, update %.0f ms, ratio %.2f, cpu ratio %.2f\n", pair + 1, bare[pair],
                    update[pair], ratios[pair], cpuRatios[pair]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Person who;  // one server and one sign-in for the whole run
    benchmark::RegisterBenchmark("noteUpdate/1000captures+100typed",
                                 [&who](benchmark::State& state) { noteUpdateAgainstRoundTrips(state, who); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(7)
        ->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
