// The capture store's operations on 10000 captures and the WAV writer's
// sustained append rate, each next to the same work done the plain way: the
// same statements through the sqlite3 command line, and a bare write loop.
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Recording/PCMWriter.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ZorurAza;

constexpr int captureCount = 10000;

// The folder is made on the first call and shared by the store and both writer benchmarks. The
// store's initializer calls this, so the folder is complete before the store and is destroyed
// after it.
fs::path benchFolder() {
    static const TestSupport::TemporaryFolder folder("capture-bench");
    return folder.path();
}

// The large base keeps the last group at twelve digits for each index: 7 gives "...-100000000007".
std::string captureID(int i) { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + i); }

// One store of 10000 captures in every state, made once.
CaptureStore& benchStore() {
    static std::unique_ptr<CaptureStore> store = [] {
        auto db = CaptureStore::openDatabase(benchFolder() / "store.sqlite");
        auto made = std::make_unique<CaptureStore>(db, benchFolder() / "Audio");
        // One transaction around all inserts spares a commit, and its sync, for each of the 10000
        // rows.
        db->transaction([&] {
            for (int i = 0; i < captureCount; ++i) {
                // The states take turns by index, which leaves 3334 captures recording, 3333
                // recorded and 3333 transcribed.
                const char* state = i % 3 == 0 ? "recording" : i % 3 == 1 ? "recorded" : "transcribed";
                // The flags follow the index as well. Odd rows have a note and count as created,
                // and every fourth row from 1 is filled, so a filled note is also a created one.
                // Only transcribed rows carry a transcript.
                db->run(
                    "insert into capture (id, state, audio_file, started_at, duration_ms, note_id, raw_transcript, "
                    "note_created, note_filled, audio_uploaded, language, surface) values (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                    "?, ?, ?)",
                    {captureID(i), state, captureID(i) + ".wav", 1.7e9 + i * 60.5, 45000 + i,
                     i % 2 ? SQLValue("note-" + std::to_string(i)) : SQLValue::null(),
                     i % 3 == 2 ? SQLValue("a short transcript of what was said") : SQLValue::null(), i % 2,
                     i % 4 == 1 ? 1 : 0, i % 5 == 0 ? 1 : 0, "en", "apple_app"});
            }
        });
        made->recordQueueRefusal(409, std::chrono::system_clock::now());
        // The command line checkpoints when it closes the file; the store
        // reads from a checkpointed file too, so both read the same pages.
        db->run("pragma wal_checkpoint(truncate)");
        return made;
    }();
    return *store;
}

// Seconds the sqlite3 command line spends on `statements` (the pragmas the
// store's connection runs come first), less its start-up and the pragmas.
double sqliteSeconds(const std::vector<std::string>& statements) {
    // Runs one sqlite3 process over the whole script and times it from launch to exit. The script
    // is built before the clock starts, and a failing tool ends the benchmark instead of yielding
    // a time.
    const auto run = [](const std::vector<std::string>& lines) {
        std::string script = "pragma journal_mode = wal;\npragma synchronous = full;\npragma foreign_keys = on;\n";
        for (const auto& line : lines)
            script += line + ";\n";
        const auto start = std::chrono::steady_clock::now();
        if (!TestSupport::toolSucceeds({"sqlite3", (benchFolder() / "store.sqlite").string()}, script)) std::abort();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The empty run is measured again on each call, so both runs see much the same machine load.
    // Noise can make it the slower one: 4.0 ms empty against 3.9 ms with statements would give a
    // negative time, which becomes 0.
    const double empty = run({});
    return std::max(run(statements) - empty, 0.0);
}

// Repeats per sqlite3 process. Spreading them over one start-up shrinks the error left by
// subtracting it: 60 ms for a batch is reported as 3 ms each.
constexpr int cliBatch = 20;

// Quotes inside the text are not doubled. The callers pass capture IDs only, which hold digits and
// hyphens.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

void BM_StoreAll(benchmark::State& state) {
    auto& store = benchStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.all());
}

// The database wrapper's share of all(): the same rows without decoding them.
void BM_DatabaseQueryAll(benchmark::State& state) {
    auto& store = benchStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.db()->query("select * from capture order by started_at desc"));
}

void BM_SqliteAll(benchmark::State& state) {
    // Called for its effect: the database file must exist and be filled before sqlite3 opens it.
    benchStore();
    for (auto _ : state) {
        // Hands the library the measured time of one query. It counts only because the benchmark
        // is registered with UseManualTime.
        state.SetIterationTime(
            sqliteSeconds(std::vector<std::string>(cliBatch, "select * from capture order by started_at desc")) /
            cliBatch);
    }
}

void BM_StoreInState(benchmark::State& state) {
    auto& store = benchStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.inState(CaptureState::recorded));
}

void BM_SqliteInState(benchmark::State& state) {
    benchStore();
    for (auto _ : state) {
        state.SetIterationTime(sqliteSeconds(std::vector<std::string>(
                                   cliBatch, "select * from capture where state = 'recorded' order by started_at")) /
                               cliBatch);
    }
}

void BM_StoreMarkHeld(benchmark::State& state) {
    auto& store = benchStore();
    // The index wraps at the number of captures, so each update finds an existing row however many
    // iterations the library chooses.
    int i = 0;
    for (auto _ : state)
        store.markHeld(captureID(i++ % captureCount), "speech: no speech");
}

void BM_SqliteMarkHeld(benchmark::State& state) {
    benchStore();
    // Kept across iterations so that each batch takes the next twenty captures: five iterations
    // touch 0 to 99.
    int i = 0;
    for (auto _ : state) {
        std::vector<std::string> lines;
        for (int k = 0; k < cliBatch; ++k) {
            lines.push_back("update capture set attempts = attempts + 1, last_error = 'speech: no speech' where id = " +
                            quoted(captureID(i++ % captureCount)));
        }
        state.SetIterationTime(sqliteSeconds(lines) / cliBatch);
    }
}

void BM_StoreMarkTranscribed(benchmark::State& state) {
    auto& store = benchStore();
    int i = 0;
    for (auto _ : state)
        store.markTranscribed(captureID(i++ % captureCount), "the text", "speech", std::nullopt);
}

void BM_SqliteMarkTranscribed(benchmark::State& state) {
    benchStore();
    int i = 0;
    for (auto _ : state) {
        std::vector<std::string> lines;
        for (int k = 0; k < cliBatch; ++k) {
            // Taken once per operation, since the three statements below must name the same
            // capture. Advancing the index in each would spread one operation over three rows.
            const auto id = quoted(captureID(i++ % captureCount));
            lines.push_back(
                "update capture set state = 'transcribed', raw_transcript = 'the text', transcribed_by = 'speech', "
                "heard_transcript = null, last_error = null where id = " +
                id);
            lines.push_back("select * from capture where id = " + id);
            lines.push_back("delete from capture_meta where key = 'transcription_begun:' || " + id);
        }
        // Twenty operations are sixty statements, but the division is by operations, to compare
        // with one markTranscribed call.
        state.SetIterationTime(sqliteSeconds(lines) / cliBatch);
    }
}

void BM_StoreQueueReport(benchmark::State& state) {
    auto& store = benchStore();
    // Read once outside the loop, so reading the clock is not part of the timed work.
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.queueReport(now));
}

void BM_SqliteQueueReport(benchmark::State& state) {
    benchStore();
    for (auto _ : state) {
        std::vector<std::string> lines;
        for (int k = 0; k < cliBatch; ++k) {
            // One report is the full list and four single-value reads, so a batch of twenty sends
            // a hundred statements.
            lines.push_back("select * from capture order by started_at desc");
            for (const char* key : {"queue_device", "queue_refusal", "queue_refusal_status", "queue_refused_at"}) {
                lines.push_back(std::string("select value from capture_meta where key = '") + key + "'");
            }
        }
        state.SetIterationTime(sqliteSeconds(lines) / cliBatch);
    }
}

// One second of audio a run, in blocks of 20 ms as the microphone delivers them.
constexpr std::size_t blockSamples = 320;
// 50 blocks of 320 samples are 16000 samples, or 32000 bytes of 16-bit audio.
constexpr int blocksPerRun = 50;

void BM_WriterAppend(benchmark::State& state) {
    const std::vector<std::int16_t> block(blockSamples, 1234);
    PCMWriter writer(benchFolder() / "writer.wav", state.range(0));
    for (auto _ : state) {
        for (int b = 0; b < blocksPerRun; ++b)
            writer.append(block);
    }
    // Finishing the file comes after the timed loop, so the result is the append rate alone.
    writer.finish();
    state.SetBytesProcessed(state.iterations() * blocksPerRun * static_cast<std::int64_t>(blockSamples * 2));
}

void BM_PlainWriteLoop(benchmark::State& state) {
    const std::vector<std::int16_t> block(blockSamples, 1234);
    const auto file = benchFolder() / "plain.raw";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Counted in bytes. At 16000 the 640-byte blocks reach it on every 25th write, so each run of
    // 50 blocks syncs twice; at 1 << 40 the sync is never reached in practice.
    const std::int64_t syncEvery = state.range(0);
    std::int64_t unsynced = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocksPerRun; ++b) {
            if (::write(fd, block.data(), blockSamples * 2) < 0) std::abort();
            unsynced += blockSamples * 2;
            if (unsynced >= syncEvery) {
                ::fdatasync(fd);
                // The count starts over only after a sync and otherwise carries on into the next
                // iteration, so the interval does not depend on how many blocks a run has.
                unsynced = 0;
            }
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * blocksPerRun * static_cast<std::int64_t>(blockSamples * 2));
}

}  // namespace

BENCHMARK(BM_StoreAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseQueryAll)->Unit(benchmark::kMillisecond);
// The count is fixed because an iteration costs far more than the time it reports: it starts
// sqlite3 twice and subtracts one of the runs.
BENCHMARK(BM_SqliteAll)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreInState)->Unit(benchmark::kMillisecond);
// Registration order is running order. The reads by state stand before the mark-transcribed pair,
// whose updates move captures out of "recorded" and would shrink the result.
BENCHMARK(BM_SqliteInState)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreMarkHeld)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteMarkHeld)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreMarkTranscribed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteMarkTranscribed)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreQueueReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteQueueReport)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// 16000: the recorder's push every half second; 1 << 40: never pushed.
BENCHMARK(BM_WriterAppend)->Arg(16000)->Arg(std::int64_t{1} << 40)->Unit(benchmark::kMicrosecond);
// The same two intervals as the writer's, so each row has its counterpart.
BENCHMARK(BM_PlainWriteLoop)->Arg(16000)->Arg(std::int64_t{1} << 40)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Takes the library's own flags out of the arguments, and must come before the run for a
    // filter or output format to apply.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
