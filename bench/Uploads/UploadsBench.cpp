// The background transport against the curl command line, both uploading to
// the stand-in server on loopback: one file of 256 MiB, and 100 files of
// 1 MiB over at most 6 connections; the growth of the peak memory while the
// big file goes up. And EventTrail.append at its limit of 1000 lines against
// one atomic replace of the same bytes. The ratios are printed at the end.
#include "Platform/BackgroundSession/CurlBackgroundSession.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Http/CurlTransport.h"
#include "Platform/Process/RunProcess.h"
#include "ZorurAza/BackgroundUploads/BackgroundUploads.h"
#include "ZorurAza/Devices/EventTrail.h"
#include "standins/server/ServerProcess.h"
#include "tests/Support/RunTool.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

namespace {

namespace fs = std::filesystem;

// The server is declared first, so it is running before the constructor body signs in and is
// destroyed last, after the folder has been removed.
struct Setup {
    standins::ServerProcess server;
    fs::path folder = fs::temp_directory_path() / ("tavo-bench-uploads-" + std::to_string(::getpid()));
    std::string token;
    std::string org;

    Setup() {
        fs::create_directories(folder / "small");
        writeFile(folder / "big", 256l << 20);
        for (int i = 0; i < 100; ++i)
            writeFile(folder / "small" / ("m" + std::to_string(i)), 1l << 20);
        // The order matters: ownOrg sends the token as its bearer, and storeURL needs the org that
        // ownOrg returns.
        token = signIn();
        org = ownOrg();
    }
    ~Setup() {
        std::error_code error;
        fs::remove_all(folder, error);
    }

    // Writes whole blocks of 1 MiB, so a size that is no multiple of that is rounded up; 256l <<
    // 20 gives exactly 256 blocks. The bytes run through a repeating pattern from 0 to 250.
    static void writeFile(const fs::path& path, long size) {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7 % 251);
        for (long written = 0; written < size; written += static_cast<long>(block.size()))
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }

    // The verifier has to be offered to the server before the sign-in request presents the same
    // one for a token. An answer without access_token throws out of the constructor.
    std::string signIn() {
        const std::string verifier = "bench-verifier-0123456789abcdefghijklmnopqrstuvwxyz";
        server.control("mac-offer", {{"email", "bench@example.com"}, {"verifier", verifier}});
        Platform::HttpRequest request;
        request.method = "POST";
        request.url = server.baseURL() + "api/mac/sign-in";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = Platform::toBytes(nlohmann::json{{"verifier", verifier}}.dump());
        auto answer = Platform::CurlTransport().send(request);
        return nlohmann::json::parse(Platform::toString(answer.body)).at("access_token").get<std::string>();
    }

    // Objects are stored under the person's organisation.
    std::string ownOrg() {
        Platform::HttpRequest request;
        request.url = server.baseURL() + "rest/v1/member?select=org_id";
        request.headers = {{"apikey", server.anonKey()}, {"Authorization", "Bearer " + token}};
        auto answer = Platform::CurlTransport().send(request);
        return nlohmann::json::parse(Platform::toString(answer.body)).at(0).at("org_id").get<std::string>();
    }

    // Ends in a slash: the transport run appends the file name itself, while curl adds the name of
    // the file given with -T.
    std::string storeURL() const { return server.baseURL() + "storage/v1/object/captures/" + org + "/"; }

    Platform::HttpHeaders headers() const {
        return {{"apikey", server.anonKey()},
                {"Authorization", "Bearer " + token},
                {"Content-Type", "application/octet-stream"}};
    }
};

// Built on first use and kept until the process exits, so the benchmarks share one server, one
// sign-in and one set of files.
Setup& setup() {
    static Setup shared;
    return shared;
}

// Uploads through the transport and waits for every completion.
struct TransportRun {
    ZorurAza::BackgroundUploads uploads{ZorurAza::BackgroundUploads::configuration("bench"),
                                        Platform::CurlBackgroundSession::maker()};
    std::mutex lock;
    std::condition_variable changed;
    long done = 0;
    long failed = 0;

    // The completion callback takes the lock because run waits on the same counter. It captures
    // this, so the object must stay where it was constructed.
    TransportRun() {
        uploads.attach([this](const std::string&, std::optional<std::int64_t> status, const Platform::Bytes&,
                              std::exception_ptr error) {
            std::lock_guard guard(lock);
            ++done;
            // 409 counts as success: each iteration uploads the same names again, so from the
            // second round on the server may answer that the object is already there.
            if (error || !status || (*status != 200 && *status != 409)) ++failed;
            changed.notify_all();
        });
    }

    void run(const std::vector<fs::path>& files) {
        {
            // Reset before the first upload starts, since completions can arrive while later files
            // are still being queued. The failed count is left alone and adds up over all
            // iterations.
            std::lock_guard guard(lock);
            done = 0;
        }
        for (const auto& file : files) {
            Platform::HttpRequest request;
            request.method = "POST";
            request.url = setup().storeURL() + file.filename().string();
            request.headers = setup().headers();
            uploads.upload(request, file, file.filename().string());
        }
        std::unique_lock guard(lock);
        // The predicate is checked before sleeping, so completions that came during the loop above
        // are not missed. The wait ends only if each file reports exactly once.
        changed.wait(guard, [&] { return done == static_cast<long>(files.size()); });
    }
};

// Linux gives ru_maxrss in KiB, as a peak for the whole process that never falls. Memory used by
// the curl child process is not part of RUSAGE_SELF.
long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<fs::path> smallFiles() {
    std::vector<fs::path> files;
    for (int i = 0; i < 100; ++i)
        files.push_back(setup().folder / "small" / ("m" + std::to_string(i)));
    return files;
}

// The same uploads by the curl command line: the file streams from disk
// (-T), POST, the same headers, at most 6 transfers at once.
void curl(const std::string& pattern) {
    Platform::LaunchOptions options;
    options.executable = TestSupport::findTool("curl");
    // No -f: with it curl gives up sending a body once an error answer
    // (the "Duplicate" of a later round) arrives, and would do less work.
    options.arguments = {"-s", "-o", "/dev/null", "-Z", "--parallel-max", "6", "-X", "POST"};
    for (const auto& [name, value] : setup().headers()) {
        options.arguments.push_back("-H");
        options.arguments.push_back(name + ": " + value);
    }
    // An empty "Expect:" removes the header with which curl would otherwise wait for an interim
    // answer before it sends a large body.
    options.arguments.insert(options.arguments.end(), {"-H", "Expect:", "-T", pattern, setup().storeURL()});
    auto result = Platform::runProcess(options);
    // Without -f an HTTP error status still leaves curl with exit code zero, so what shows up here
    // are failures of the transfer or of curl itself.
    if (!result.status.succeeded()) std::fprintf(stderr, "curl: %s\n", result.errors.c_str());
}

void BM_CurlBig(benchmark::State& state) {
    for (auto _ : state)
        curl((setup().folder / "big").string());
}

// The transport is constructed outside the timed loop and serves every iteration. The peak is read
// after that, so the growth covers the uploads alone: 2048 KiB more is reported as 2.0. Only
// memory above the earlier peak of the process shows.
void BM_TransportBig(benchmark::State& state) {
    TransportRun transport;
    long before = peakKiB();
    for (auto _ : state)
        transport.run({setup().folder / "big"});
    state.counters["peak_growth_MiB"] = static_cast<double>(peakKiB() - before) / 1024.0;
    state.counters["failed"] = static_cast<double>(transport.failed);
}

// No shell is involved: curl expands the range itself to m0 up to m99, the same 100 files that
// smallFiles lists.
void BM_CurlSmall(benchmark::State& state) {
    for (auto _ : state)
        curl((setup().folder / "small" / "m[0-99]").string());
}

void BM_TransportSmall(benchmark::State& state) {
    TransportRun transport;
    auto files = smallFiles();
    for (auto _ : state)
        transport.run(files);
    state.counters["failed"] = static_cast<double>(transport.failed);
}

std::string trailBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fills the trail only when the file is missing. The library may call a benchmark function several
// times while it settles the iteration count, and both trail benchmarks start here, so later calls
// reuse the full file.
fs::path fullTrail() {
    auto path = setup().folder / "trail.jsonl";
    ZorurAza::EventTrail trail(path, 1000);
    if (!fs::exists(path)) {
        for (int i = 0; i < 1000; ++i)
            trail.append("handoff", {{"capture", "c-" + std::to_string(i)}, {"kind", "transit"}, {"status", 200}},
                         std::chrono::system_clock::now());
    }
    return path;
}

void BM_TrailAppend(benchmark::State& state) {
    ZorurAza::EventTrail trail(fullTrail(), 1000);
    for (auto _ : state)
        trail.append("handoff", {{"capture", "c-x"}, {"kind", "transit"}, {"status", 200}},
                     std::chrono::system_clock::now());
}

// Reads the bytes once before timing and writes them to a separate file, which leaves the trail
// itself untouched for BM_TrailAppend.
void BM_ReplaceTrailBytes(benchmark::State& state) {
    auto path = fullTrail();
    auto bytes = trailBytes(path);
    auto copy = setup().folder / "replaced.jsonl";
    for (auto _ : state)
        Platform::replaceFileAtomically(copy, bytes);
}

// The two sides of a ratio must keep the same unit, because the reporter stores times already
// converted to it. Real time is used since the work happens largely outside the benchmark's own
// thread; five rounds of the big file send 1280 MiB.
BENCHMARK(BM_CurlBig)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TransportBig)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TransportSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReplaceTrailBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TrailAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // With repetitions the library also reports aggregates such as the mean; adding those
            // to the sums would count the same runs twice.
            if (run.run_type != Run::RT_Iteration) continue;
            // The function name alone is the key, without suffixes such as the iteration count, so
            // main can look it up by the plain name.
            auto& kept = times[run.run_name.function_name];
            kept.first += run.GetAdjustedRealTime();
            kept.second += run.GetAdjustedCPUTime();
        }
        // The base class still prints the usual table; without this call only the ratios would
        // appear.
        ConsoleReporter::ReportRuns(runs);
    }
    // Real and CPU time per iteration, summed over repetitions.
    std::map<std::string, std::pair<double, double>> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing when a filter left out either side or the baseline has no real time. Sums
    // serve as well as means when both sides ran equally often: 2400 ms against 2000 ms over two
    // repetitions gives 1.20.
    auto ratio = [&](const char* ours, const char* baseline) {
        auto a = reporter.times.find(ours);
        auto b = reporter.times.find(baseline);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second.first <= 0) return;
        std::printf("%-20s / %-20s = %.2f real, %.2f CPU\n", ours, baseline, a->second.first / b->second.first,
                    a->second.second / b->second.second);
    };
    ratio("BM_TransportBig", "BM_CurlBig");
    ratio("BM_TransportSmall", "BM_CurlSmall");
    ratio("BM_TrailAppend", "BM_ReplaceTrailBytes");
    benchmark::Shutdown();
    return 0;
}
