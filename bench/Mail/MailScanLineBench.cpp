// The peak memory of the largest "mail.scan" line: 500 mail files of
// 262,144 bytes (the scan's limits) read from a Mail folder, turned into
// their record dictionaries and written to the stand-in core as one line of
// about 175 MB. The figure is the peak of live heap bytes over the line's
// own length, measured in the same run (goal: under 2.5).
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "ZorurAzaMail/MailStores.h"
#include "bench/Support/HeapCounter.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Mail/MailScanRecords.h"
#include "tests/Support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const fs::path standInCore = TAVO_BINARY_DIR "/standins/core/tavo-helper-core";
constexpr int files = 500;
constexpr std::size_t fileBytes = 262'144;

// A Mail folder of 500 files at the size bound, changed now.
ZorurAzaMail::MailStores largestStores(const fs::path& home) {
    auto stores = ZorurAzaMail::MailStores::inHome(home);
    const auto folder = stores.mailRoot / "V10" / "INBOX.mbox" / "Messages";
    fs::create_directories(folder);
    std::mt19937 random(7);
    std::string body(fileBytes, '\0');
    for (int i = 0; i < files; ++i) {
        for (auto& c : body)
            c = static_cast<char>(' ' + random() % 95);
        std::ofstream(folder / (std::to_string(i) + ".emlx"), std::ios::binary) << body;
    }
    return stores;
}

// The length of the line the bridge writes for these records.
std::size_t lineLength(const std::vector<Json>& records, const std::string& timeZone) {
    std::size_t length = std::string(R"({"op":"mail.scan","records":[],"timeZone":"")").size() + timeZone.size();
    for (const auto& record : records)
        length += record.dump().size() + 1;
    return length + std::string(R"(,"id":1})").size() + 1;
}

void LargestMailScanLine(benchmark::State& state) {
    const TestSupport::TemporaryFolder folder("mail-scan-bench");
    const auto stores = largestStores(folder.path());
    const auto since = std::chrono::system_clock::now() - std::chrono::hours(1);
    const std::string timeZone = "Europe/Paris";
    const std::size_t length = lineLength(tavo_helper::mailScanRecords(stores, since), timeZone);

    for (auto _ : state) {
        Platform::ManualExecutor executor;
        auto core = tavo_helper::HelperCore::make(executor, {standInCore, {}, nullptr});
        core->ensureRunning();
        const auto before = BenchSupport::markHighWater();
        auto records = tavo_helper::mailScanRecords(stores, since);
        auto scan = Platform::spawn(executor, core->mailScan(std::move(records), timeZone));
        executor.runUntil([&] { return scan.isDone(); }, std::chrono::minutes(5));
        benchmark::DoNotOptimize(scan.isDone());
        const auto peak = BenchSupport::heapCounts().highWater - before;
        state.counters["line_MB"] = static_cast<double>(length) / 1e6;
        state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
        state.counters["peak_over_line"] = static_cast<double>(peak) / static_cast<double>(length);
    }
}
BENCHMARK(LargestMailScanLine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
