// Building the Apple Notes payload of a 10000-note library answered by the
// stand-in osascript, next to parsing the same answers' JSON alone (the
// baseline) and to running the stand-in alone (the peer's own share).
#include "Platform/Log/Log.h"
#include "Platform/Process/RunProcess.h"
#include "ZorurAzaImport/ImportPayload.h"
#include "bench/Support/HeapCounter.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using ZorurAzaImport::AppleNotesLibrary;
using ZorurAzaImport::SourceFolder;

// Sizes the generated library and also fills the count field of `notes`, so the two agree.
constexpr int noteCount = 10000;

struct Library {
    TestSupport::TemporaryFolder folder{"import-bench"};
    SourceFolder notes{"x-coredata://S/ICFolder/p1", "Notes", "Notes", noteCount, "iCloud"};
    std::vector<std::vector<std::string>> commands{{"notes", notes.id}, {"folders", ""}};
    // One raw output per entry of `commands`, in the same order.
    std::vector<std::string> answers;

    Library() {
        Json list = Json::array();
        for (int i = 0; i < noteCount; ++i) {
            // The 400 filler characters keep the notes nearly equal in size: note 7 gets 407
            // characters of plain text and 418 with the div tags.
            const std::string text = "note " + std::to_string(i) + " " + std::string(400, 'x');
            list.push_back({{"id", "x-coredata://S/ICNote/p" + std::to_string(i)},
                            {"name", "note " + std::to_string(i)},
                            {"body", "<div>" + text + "</div>"},
                            {"plaintext", text},
                            {"created", "2025-03-04T05:06:07.089Z"},
                            {"modified", "2026-01-02T03:04:05.678Z"},
                            {"locked", false},
                            {"attachments", {{{"id", "a"}, {"name", "photo.png"}}}}});
        }
        // The folder carries the id that the "notes" command asks for. The list is moved in, which
        // spares a copy of 10000 notes.
        Json library = {
            {"accounts",
             {{{"name", "iCloud"}, {"folders", {{{"id", notes.id}, {"name", "Notes"}, {"notes", std::move(list)}}}}}}}};
        TestSupport::writeFile(folder / "library.json", library.dump());
        TestSupport::writeFile(folder / "read.js", "// stand-in");
        ::setenv("TAVO_OSASCRIPT_LIBRARY", folder.path().c_str(), 1);
        for (const auto& command : commands)
            answers.push_back(runStandIn(command));
    }

    // The command's words follow the script path, where osascript hands them to the script as its
    // arguments.
    std::string runStandIn(const std::vector<std::string>& command) const {
        std::vector<std::string> arguments{"-l", "JavaScript", (folder / "read.js").string()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return Platform::runProcess({TAVO_STANDIN_OSASCRIPT, arguments, {}, std::nullopt}).output;
    }
};

// Built on the first call and shared by all three benchmarks. Each calls it ahead of its timed
// loop, so writing the library and fetching the answers stay out of the figures.
Library& library() {
    static Library shared;
    return shared;
}

void ParseAnswersAlone(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state)
        for (const auto& answer : lib.answers)
            benchmark::DoNotOptimize(Json::parse(answer));
}

void StandInAlone(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state)
        for (const auto& command : lib.commands)
            benchmark::DoNotOptimize(lib.runStandIn(command));
}

void BuildPayload(benchmark::State& state) {
    auto& lib = library();
    AppleNotesLibrary reader;
    reader.osascript = TAVO_STANDIN_OSASCRIPT;
    // Dropping log messages keeps their output out of the timing. `quiet` holds what the call
    // returned and is handed back once the measured build is over.
    auto quiet = Platform::setLogSink([](Platform::LogLevel, std::string_view) {});
    for (auto _ : state)
        benchmark::DoNotOptimize(ZorurAzaImport::buildImportPayload({lib.notes}, reader, std::nullopt));
    // The peak of live heap over one build, the payload it returns included,
    // against the payload's size as JSON text.
    const auto before = BenchSupport::markHighWater();
    // A separate build outside the loop, so heap measuring leaves the timings alone.
    Json payload = ZorurAzaImport::buildImportPayload({lib.notes}, reader, std::nullopt);
    // Subtracting `before` leaves out heap already live, such as the shared answers. It is read
    // ahead of dump(), whose string would otherwise raise the peak.
    const auto peak = BenchSupport::heapCounts().highWater - before;
    Platform::setLogSink(std::move(quiet));
    const auto bytes = static_cast<double>(payload.dump().size());
    state.counters["payloadBytes"] = bytes;
    state.counters["peak_over_payload"] = static_cast<double>(peak) / bytes;
}

}  // namespace

BENCHMARK(ParseAnswersAlone)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
// The child's work shows in the wall time; the CPU column covers this process alone.
BENCHMARK(StandInAlone)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BuildPayload)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
