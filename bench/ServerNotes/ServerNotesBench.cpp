// AudioParts::uploadSealed of a 40 MiB recording to the stand-in server next
// to the bare work it wraps: the same parts read, sealed and POSTed through
// SupabaseHTTP one after another, then the same manifest, without probes or
// hashes. Each iteration runs both on fresh object names and reports the
// ratios of their times and of their peak memory growth.
#include "Platform/Crypto/RandomBytes.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "bench/Support/ProcessStatus.h"
#include "standins/server/ServerProcess.h"
#include "tests/Support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace ZorurAza;

constexpr std::int64_t fileBytes = 40 * 1024 * 1024;

// Resident memory in bytes ("VmRSS" or "VmHWM").
std::int64_t memory(std::string_view field) { return BenchSupport::statusKiB(field) * 1024; }

// Starts a new peak at the current size; returns that size.
std::int64_t resetPeak() {
    // Writing 5 here sets the kernel's peak mark, VmHWM, back to the present resident size. The
    // temporary stream is closed at the end of this statement, so the write has reached the kernel
    // before VmRSS is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    return memory("VmRSS");
}

// What both sides share: one server, one signed-in session, one key and one file of random bytes.
// The constructor's body runs after the member initialisers below, so the server is up and the
// session built by then.
struct Bench {
    Bench() {
        session.requestCode("bench@example.com");
        // The code exists only after requestCode, so the two calls keep this order.
        session.verify("bench@example.com", server.emailedCode("bench@example.com").value());
        org = session.personalOrg();
        token = session.accessToken();
        const auto bytes = Platform::randomBytes(fileBytes);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), fileBytes);
    }

    // Both sides seal through this method, so the cost of sealing a part is the same in both
    // times.
    Platform::Bytes seal(const std::string& label, Platform::Bytes bytes) const {
        return Seal::sealTransit(key, org, "n", label, bytes);
    }

    // The token callback hands out the copy taken at setup, so the session is not asked for one
    // during the timed work.
    void ours(const std::string& capture) const {
        const std::string base = capture + ".sealed";
        AudioParts::uploadSealed(
            file, ObjectPath::folder(org, "n"), base, "audio/wav", AudioParts::partBytes, nullptr, *http,
            [&] { return token; },
            [&](const std::string& label, Platform::Bytes bytes) { return seal(label, std::move(bytes)); }, base);
    }

    // Holds one part at a time: each buffer is moved into the request and its variable ends with
    // the loop pass.
    void baseline(const std::string& capture) const {
        const std::string base = capture + ".sealed";
        const std::string folder = ObjectPath::folder(org, "n");
        const std::int64_t count = AudioParts::partCount(fileBytes, AudioParts::partBytes);
        std::vector<AudioParts::Part> parts;
        // Parts are numbered from 1 to count inclusive, and the same number goes into the object's
        // name, the seal's label and the read.
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::string name = AudioParts::partName(base, i, count);
            auto bytes = seal(base + "#" + std::to_string(i), AudioParts::readPart(file, i, AudioParts::partBytes));
            // Only the name is filled in, as nothing is hashed on this side.
            parts.push_back({name, 0, {}});
            const auto answer = http->send("POST", ObjectPath::storePath(folder + "/" + name), token, std::move(bytes),
                                           "application/octet-stream");
            // A refused upload would make the baseline look faster than it is, so the benchmark
            // stops at once.
            if (answer.status != 200) std::abort();
        }
        // Sent after the parts, because it lists them. The 64 zeros fill the hash's place without
        // a pass over the file.
        auto manifest =
            seal(base + "#manifest", AudioParts::manifestJSON(fileBytes, std::string(64, '0'), "audio/wav", parts));
        const auto answer = http->send("POST", ObjectPath::storePath(folder + "/" + base), token, std::move(manifest),
                                       std::string(AudioParts::manifestType));
        if (answer.status != 200) std::abort();
    }

    // Members are built in this order: http needs the server's address and key, session needs
    // http, and file needs folder.
    standins::ServerProcess server;
    std::shared_ptr<SupabaseHTTP> http =
        std::make_shared<SupabaseHTTP>(Endpoint{server.baseURL(), server.anonKey()}, nullptr, std::vector<double>{});
    Session session{http, std::make_shared<MemoryVault>()};
    std::string org;
    std::string token;
    TestSupport::TemporaryFolder folder{"servernotes-bench"};
    std::filesystem::path file = folder / "recording.wav";
    TransitKey key{"n", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", Platform::randomBytes(32)};
};

// Built on the first call and kept until the process exits, so sign-in and writing the file stay
// outside the timed loop.
Bench& bench() {
    static Bench made;
    return made;
}

void BM_UploadSealed40MiB(benchmark::State& state) {
    auto& b = bench();
    int round = 0;
    double oursSeconds = 0, plainSeconds = 0;
    std::int64_t oursPeak = 0, plainPeak = 0;
    for (auto _ : state) {
        // Round 0 uploads plain0 and ours0, round 1 plain1 and ours1, so no upload meets an object
        // left by an earlier round.
        const std::string id = std::to_string(round++);
        std::int64_t before = resetPeak();
        auto start = std::chrono::steady_clock::now();
        b.baseline("plain" + id);
        plainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Growth is the peak less the size at the reset: 100 MiB before and a peak of 130 MiB
        // count as 30 MiB. The largest round is kept, while times are summed.
        plainPeak = std::max(plainPeak, memory("VmHWM") - before);

        before = resetPeak();
        start = std::chrono::steady_clock::now();
        b.ours("ours" + id);
        oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        oursPeak = std::max(oursPeak, memory("VmHWM") - before);
    }
    state.counters["time_ratio"] = oursSeconds / plainSeconds;
    // The floor of one byte avoids a division by zero when the baseline never raised the peak.
    state.counters["memory_ratio"] =
        static_cast<double>(oursPeak) / static_cast<double>(std::max<std::int64_t>(plainPeak, 1));
    state.counters["ours_MiB_peak"] = static_cast<double>(oursPeak) / 1048576.0;
    state.counters["plain_MiB_peak"] = static_cast<double>(plainPeak) / 1048576.0;
    state.counters["ours_s"] = oursSeconds / round;
    state.counters["plain_s"] = plainSeconds / round;
}
// The benchmark's own time column covers both sides together; the counters tell them apart.
BENCHMARK(BM_UploadSealed40MiB)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
