// Round trips through the core bridge to the stand-in core, next to a bare
// line echo through the same process layer (the stand-in in echo mode), which
// is the limit the bridge is measured against.
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Process/ChildProcess.h"
#include "tavo_helper/Core/HelperCore.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tavo_helper;
using Json = nlohmann::json;

namespace {

const std::filesystem::path standIn = TAVO_BINARY_DIR "/standins/core/tavo-helper-core";
constexpr int pipelined = 100;

// The bridge logs to standard error; the benchmark's output stays readable.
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

// Lines through the process layer alone: with `echo` the stand-in sends each
// line back unread; without, it parses the ping and answers it.
struct Echo {
    explicit Echo(bool echo = true) : echo(echo) {}
    bool echo;
    Platform::ManualExecutor executor;
    std::size_t lines = 0;
    std::unique_ptr<Platform::ChildProcess> child = Platform::ChildProcess::launch(
        {standIn, {}, {{"TAVO_CORE_ECHO", echo ? "1" : "0"}}, std::nullopt}, executor,
        [this](Platform::Bytes chunk) {
            for (auto byte : chunk)
                lines += byte == '\n';
        },
        [](Platform::ExitStatus) {});
    const std::string line = R"({"op":"ping","id":12345})"
                             "\n";
    void roundTrips(int count) {
        const auto target = lines + count;
        for (int i = 0; i < count; ++i)
            child->write(Platform::asBytes(line));  // one write a request, as the bridge
        executor.runUntil([&] { return lines >= target; });
    }
};

struct Bridge {
    QuietErrors quiet;
    Platform::ManualExecutor executor;
    std::shared_ptr<HelperCore> core = HelperCore::make(executor, HelperCore::Options{standIn, {}, nullptr});
    const Json ping = Json{{"op", "ping"}};
    void roundTrips(int count) {
        int answered = 0;
        std::vector<Platform::JoinHandle<void>> tasks;
        for (int i = 0; i < count; ++i)
            tasks.push_back(Platform::spawn(executor, [this, &answered]() -> Platform::Task<void> {
                co_await core->send(ping);
                ++answered;
            }));
        executor.runUntil([&] { return answered == count; });
    }
};

void EchoOneAtATime(benchmark::State& state) {
    Echo echo;
    echo.roundTrips(1);
    for (auto _ : state)
        echo.roundTrips(1);
    state.SetItemsProcessed(state.iterations());
}

void CoreWithoutBridgeOneAtATime(benchmark::State& state) {
    Echo core(false);
    core.roundTrips(1);
    for (auto _ : state)
        core.roundTrips(1);
    state.SetItemsProcessed(state.iterations());
}

void BridgeOneAtATime(benchmark::State& state) {
    Bridge bridge;
    bridge.roundTrips(1);
    for (auto _ : state)
        bridge.roundTrips(1);
    state.SetItemsProcessed(state.iterations());
}

void EchoPipelined(benchmark::State& state) {
    Echo echo;
    echo.roundTrips(1);
    for (auto _ : state)
        echo.roundTrips(pipelined);
    state.SetItemsProcessed(state.iterations() * pipelined);
}

void BridgePipelined(benchmark::State& state) {
    Bridge bridge;
    bridge.roundTrips(1);
    for (auto _ : state)
        bridge.roundTrips(pipelined);
    state.SetItemsProcessed(state.iterations() * pipelined);
}

}  // namespace

BENCHMARK(EchoOneAtATime)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CoreWithoutBridgeOneAtATime)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BridgeOneAtATime)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(EchoPipelined)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BridgePipelined)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
