// The background hand-off's two costs that grow with the data:
// - staging a 256 MiB recording as sealed transit parts, next to a bare loop
//   that reads, seals and atomically writes the same parts; also the heap's
//   peak while staging, in parts;
// - a pass over 2000 captures that owe nothing, next to the one store read
//   no such pass can skip: the list of captures.
#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Files/AtomicFile.h"
#include "ZorurAza/BackgroundUploads/HandoffTransport.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "bench/Support/HeapCounter.h"
#include "tests/Support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace ZorurAza;

constexpr std::int64_t recordingBytes = 256LL * 1024 * 1024;
// Taken from the hand-off itself, so the bare loop cuts the recording into parts of the size used
// by default there.
constexpr std::int64_t partBytes = CaptureHandoff::defaultPartBytes;
constexpr int captureCount = 2000;

// A transport that nothing is ever started on.
class IdleTransport final : public HandoffTransport {
public:
    // Reports nothing under way, so the hand-off cannot put off work on account of a running
    // upload.
    std::set<std::string> inFlight() override { return {}; }
    // Neither benchmark should get as far as an upload. Aborting keeps a run that does from
    // reporting a time.
    void upload(const Platform::HttpRequest&, const std::filesystem::path&, const std::string&) override {
        std::abort();
    }
    void cancel(const std::string&) override {}
};

double seconds(std::chrono::steady_clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A complete hand-off over a fresh database and folder. Each benchmark builds its own, so the
// captures of one do not show up in the other.
struct World {
    World() {
        db = CaptureStore::openDatabase(folder / "notes.sqlite");
        store = std::make_unique<CaptureStore>(db, folder / "audio");
        notes = std::make_unique<ServerNotes>(*store, "https://app.example/");
        // Comes last because it is given the store, the notes and the HTTP client, which must
        // exist by then. The client is a member with an initializer and so is ready before the
        // constructor body runs.
        handoff = std::make_unique<CaptureHandoff>(*store, *notes, http, std::make_shared<IdleTransport>(),
                                                   folder / "Handoff");
    }

    // The id serves as the note's id too. `done` sets all four progress flags together: audio
    // uploaded, note created, note filled and server written. With false the capture still owes
    // every one of them.
    void insert(const std::string& id, bool done) {
        db->run(
            "insert into capture (id, state, audio_file, started_at, duration_ms, note_id, org_id, raw_transcript, "
            "speech_end_ms, audio_uploaded, note_created, note_filled, server_written) "
            "values (?, 'transcribed', ?, ?, 5000, ?, 'org-1', 'some words', 4000, ?, ?, ?, ?)",
            {id, id + ".wav", 1000.0, id, done ? 1 : 0, done ? 1 : 0, done ? 1 : 0, done ? 1 : 0});
        store->addTransitKeys({key(id)}, CaptureStore::Taken::yes);
    }

    // Apart from the note, the key is the same on each call, so a benchmark can ask for it again
    // and get the one that insert stored.
    static TransitKey key(const std::string& note) {
        return {note, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", Platform::Bytes(32, 7)};
    }

    // Declared first so that it is destroyed last, after the database and the objects that use
    // files in it.
    TestSupport::TemporaryFolder folder{"handoff-bench"};
    std::shared_ptr<Database> db;
    std::unique_ptr<CaptureStore> store;
    std::unique_ptr<ServerNotes> notes;
    SupabaseHTTP http{Endpoint{"https://db.example/", "anon"}};
    std::unique_ptr<CaptureHandoff> handoff;
};

void BM_Stage256MiB(benchmark::State& state) {
    World world;
    world.insert("big", false);
    {
        // The inner block closes the stream, which writes out its buffer before anything reads the
        // recording. The content is random bytes, made one part at a time to avoid holding 256 MiB
        // in memory.
        std::ofstream out(world.store->audioDir() / "big.wav", std::ios::binary);
        for (std::int64_t written = 0; written < recordingBytes; written += partBytes) {
            const auto bytes = Platform::randomBytes(static_cast<std::size_t>(partBytes));
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    const auto record = world.store->capture("big").value();
    const auto key = World::key("big");
    const auto recording = world.store->audioURL(record);
    const auto bare = world.folder / "bare";

    double oursSeconds = 0, bareSeconds = 0;
    std::int64_t oursPeak = 0, barePeak = 0;
    for (auto _ : state) {
        // Clearing the last round's output happens before the clock starts, here and for the
        // hand-off's folder below, so each round writes its parts anew and deletion is not timed.
        std::filesystem::remove_all(bare);
        std::filesystem::create_directories(bare);
        // This level is subtracted from the later peak, so memory held before the round, such as
        // the open database, is left out.
        const std::int64_t bareLive = BenchSupport::markHighWater();
        auto start = std::chrono::steady_clock::now();
        const std::int64_t count = AudioParts::partCount(recordingBytes, partBytes);
        // Parts are numbered from 1, so the loop includes `count`. The number goes into both the
        // sealed name and the file name: "big#1" is written to "transit-part-1".
        for (std::int64_t i = 1; i <= count; ++i) {
            const auto sealed = Seal::sealTransit(key, "org-1", "big", "big#" + std::to_string(i),
                                                  AudioParts::readPart(recording, i, partBytes));
            // Each sealed part is released before the next is read, so the bare loop's peak does
            // not grow with the length of the recording.
            Platform::replaceFileAtomically(bare / ("transit-part-" + std::to_string(i)),
                                            {reinterpret_cast<const char*>(sealed.data()), sealed.size()});
        }
        bareSeconds += seconds(std::chrono::steady_clock::now() - start);
        barePeak = std::max(barePeak, BenchSupport::heapCounts().highWater - bareLive);

        std::filesystem::remove_all(world.folder / "Handoff");
        const std::int64_t live = BenchSupport::markHighWater();
        start = std::chrono::steady_clock::now();
        const auto kinds = world.handoff->stageTransit(record, key);
        oursSeconds += seconds(std::chrono::steady_clock::now() - start);
        // Times are summed over the rounds, but the peak is the highest of any round.
        oursPeak = std::max(oursPeak, BenchSupport::heapCounts().highWater - live);
        // Staging must return exactly 32 kinds, or the run aborts, so a partial staging cannot
        // pass for a fast one.
        if (kinds.size() != 32) std::abort();
    }
    // Both sums cover the same rounds, so they divide directly: 3.0 s against 2.5 s gives 1.2, a
    // fifth slower than the bare loop.
    state.counters["time_ratio"] = oursSeconds / bareSeconds;
    state.counters["ours_s"] = oursSeconds / static_cast<double>(state.iterations());
    state.counters["bare_s"] = bareSeconds / static_cast<double>(state.iterations());
    state.counters["peak_heap_parts"] = static_cast<double>(oursPeak) / static_cast<double>(partBytes);
    state.counters["bare_peak_heap_parts"] = static_cast<double>(barePeak) / static_cast<double>(partBytes);
}
// The library's own time spans both loops and the deletions between them; the counters hold the
// separate figures.
BENCHMARK(BM_Stage256MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PassOwingNothing2000(benchmark::State& state) {
    World world;
    world.db->transaction([&] {
        for (int i = 0; i < captureCount; ++i)
            world.insert("c" + std::to_string(i), true);
    });

    double oursSeconds = 0, readsSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The list lives to the end of the iteration, so freeing it falls outside both measured
        // spans.
        const auto records = world.store->all();
        benchmark::DoNotOptimize(records.data());
        readsSeconds += seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        const auto report = world.handoff->handOff("token");
        oursSeconds += seconds(std::chrono::steady_clock::now() - start);
        // Every capture was inserted as done, so a started upload would mean the pass did other
        // work than the one being measured.
        if (report.started != 0) std::abort();
    }
    state.counters["time_ratio"] = oursSeconds / readsSeconds;
    // Seconds summed over all iterations become milliseconds for one: 0.05 s over 10 iterations is
    // 5 ms.
    state.counters["ours_ms"] = 1000 * oursSeconds / static_cast<double>(state.iterations());
    state.counters["reads_ms"] = 1000 * readsSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PassOwingNothing2000)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
