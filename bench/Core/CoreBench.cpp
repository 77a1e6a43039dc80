// Round trips through the core bridge to the stand-in core, next to lines
// through the same process layer to the stand-in without the bridge: in echo
// mode (each line sent back unread) and in its normal mode (it parses the ping
// and answers it), which is the baseline the bridge is measured against.
//
// `bench_Core --cost N [pipelined]` runs N requests through the bridge outside
// the benchmark loop and prints the allocations per request; run it under
// callgrind for two values of N and divide the difference of the instruction
// counts by the difference of N for the bridge's own instructions per request.
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Process/ChildProcess.h"
#include "bench/Support/HeapCounter.h"
#include "tavo_helper/Core/HelperCore.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <nlohmann/json.hpp>

namespace {}  // namespace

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
// line back unread; without, it parses the ping and answers it. The lines of
// one round go out in one write, as the bridge writes the lines of one turn.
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
    std::string round;
    void roundTrips(int count) {
        const auto target = lines + count;
        round.clear();
        for (int i = 0; i < count; ++i)
            round += line;
        child->write(Platform::asBytes(round));
        executor.runUntil([&] { return lines >= target; });
    }
};

// Built as the bridge's own operations build their requests.
Json pingRequest() {
    Json request = Json::object();
    request["op"] = "ping";
    return request;
}

Platform::Task<void> ping(HelperCore& core, int& answered) {
    co_await core.send(pingRequest());
    ++answered;
}

Platform::Task<void> pingInTurn(HelperCore& core, int count, int& answered) {
    for (int i = 0; i < count; ++i) {
        co_await core.send(pingRequest());
        ++answered;
    }
}

struct Bridge {
    QuietErrors quiet;
    Platform::ManualExecutor executor;
    std::shared_ptr<HelperCore> core = HelperCore::make(executor, HelperCore::Options{standIn, {}, nullptr});
    std::vector<Platform::JoinHandle<void>> tasks;
    // `count` requests in flight at once, each from a task of its own.
    void roundTrips(int count) {
        int answered = 0;
        tasks.clear();
        for (int i = 0; i < count; ++i)
            tasks.push_back(Platform::spawn(executor, ping(*core, answered)));
        executor.runUntil([&] { return answered == count; });
    }
    // `count` requests one after the other from one task.
    void inTurn(int count) {
        int answered = 0;
        auto task = Platform::spawn(executor, pingInTurn(*core, count, answered));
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

void CoreWithoutBridgePipelined(benchmark::State& state) {
    Echo core(false);
    core.roundTrips(1);
    for (auto _ : state)
        core.roundTrips(pipelined);
    state.SetItemsProcessed(state.iterations() * pipelined);
}

void BridgePipelined(benchmark::State& state) {
    Bridge bridge;
    bridge.roundTrips(1);
    for (auto _ : state)
        bridge.roundTrips(pipelined);
    state.SetItemsProcessed(state.iterations() * pipelined);
}

// The cost mode: N requests, then the allocations per request.
int cost(int count, bool inFlight) {
    Bridge bridge;
    bridge.inTurn(1);
    const auto before = BenchSupport::heapCounts().allocations;
    if (inFlight)
        for (int done = 0; done < count; done += pipelined)
            bridge.roundTrips(pipelined);
    else
        bridge.inTurn(count);
    const auto spent = BenchSupport::heapCounts().allocations - before;
    std::printf("%d requests%s: %.2f allocations per request\n", count, inFlight ? ", 100 in flight" : "",
                static_cast<double>(spent) / count);
    return 0;
}

}  // namespace

BENCHMARK(EchoOneAtATime)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CoreWithoutBridgeOneAtATime)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BridgeOneAtATime)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(EchoPipelined)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CoreWithoutBridgePipelined)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BridgePipelined)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--cost") == 0)
        return cost(std::atoi(argv[2]), argc >= 4 && std::strcmp(argv[3], "pipelined") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
