// The helper as it starts at login, next to a bare Qt program with a tray
// mark and nothing else, both measured in the same run on the same display:
//   start/*  from the spawn to the program's dock request at the tray (the
//            mark is ready to show; the tray embeds it at once);
//   memory   once settled: resident (RSS), proportional (PSS) and private
//            memory, bare and helper side by side, in paired runs; min and
//            median, and the helper's largest extra mappings;
//   idle/*   wake-ups per minute: the voluntary context switches of all its
//            threads over a quiet half minute (each one a sleep that ended).
// The benchmark itself is the display's tray (TrayHost). Needs an X display
// with no tray yet and a session bus with a Secret Service:
//   scripts/with-keyring scripts/with-xvfb build/bench/bench/App/bench_App
// The ratios helper/bare are printed after the table.

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Process/ChildProcess.h"
#include "bench/App/ProcessMemory.h"
#include "bench/App/TrayHost.h"
#include "bench/Support/Median.h"
#include "tavo_helper/App/Shell/RunningCopy.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto dockLimit = 20s;
constexpr auto settle = 5s;
constexpr auto quietWindow = 30s;
constexpr int memoryPairs = 7;

// A private folder for the programs' settings and data, gone afterwards.
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavo-bench-app-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("bench: cannot make a temporary folder");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// The programs' logs would bury the table: they write to /dev/null.
struct QuietErrors {
    int saved = ::dup(STDERR_FILENO);
    QuietErrors() {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietErrors() {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;
};

struct Program {
    std::string name;
    Platform::LaunchOptions launch;
    bool ownsRunningCopyName = false;
};

// One started program, ended (SIGTERM, then waited for) when it goes.
class Running {
public:
    explicit Running(const Program& program) {
        QuietErrors quiet;
        process_ = Platform::ChildProcess::launch(program.launch, executor_, {}, {});
    }
    ~Running() {
        ::kill(process_->pid(), SIGTERM);
        process_->waitForEnd(10s);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    pid_t pid() const { return process_->pid(); }

private:
    Platform::ManualExecutor executor_;
    std::unique_ptr<Platform::ChildProcess> process_;
};

// Voluntary context switches of every thread alive now, by thread id.
std::map<std::string, std::uint64_t> sleepsEnded(pid_t pid) {
    std::map<std::string, std::uint64_t> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                threads[task.path().filename().string()] = std::stoull(line.substr(24));
    }
    return threads;
}

// The sleeps ended between two readings: a thread that ended in between
// takes its count along (its last sleeps are missed), one that started
// counts from zero.
std::uint64_t sleepsBetween(const std::map<std::string, std::uint64_t>& before,
                            const std::map<std::string, std::uint64_t>& after) {
    std::uint64_t total = 0;
    for (const auto& [thread, count] : after) {
        const auto found = before.find(thread);
        total += found == before.end() ? count : count - std::min(count, found->second);
    }
    return total;
}

// A helper copy killed a moment ago may still own its name on the bus: the
// next one would find it there.
void awaitFreeName() {
    auto bus = QDBusConnection::sessionBus();
    const auto end = Clock::now() + 10s;
    while (bus.interface()->isServiceRegistered(tavo_helper::RunningCopy::busName).value()) {
        if (Clock::now() > end) throw std::runtime_error("bench: the helper's bus name stays taken");
        std::this_thread::sleep_for(10ms);
    }
}

struct Figures {
    double startMs = 0;
    std::vector<bench::ProcessMemory> memory;              // one per paired run
    std::map<std::string, bench::ProcessMemory> mappings;  // of the last run
    double wakeUpsPerMinute = 0;
};

void measureStart(benchmark::State& state, bench::TrayHost& tray, const Program& program, Figures& figures) {
    double total = 0;
    for (auto _ : state) {
        const auto begun = Clock::now();
        std::optional<Running> running(std::in_place, program);
        if (!tray.awaitDock(dockLimit)) {
            state.SkipWithError("no dock request from the program");
            break;
        }
        const std::chrono::duration<double> took = Clock::now() - begun;
        state.SetIterationTime(took.count());
        total += took.count();
        state.PauseTiming();
        running.reset();
        if (program.ownsRunningCopyName) awaitFreeName();
        state.ResumeTiming();
    }
    if (state.iterations() > 0) figures.startMs = total * 1000 / static_cast<double>(state.iterations());
}

void measureIdle(benchmark::State& state, bench::TrayHost& tray, const Program& program, Figures& figures) {
    for (auto _ : state) {
        Running running(program);
        if (!tray.awaitDock(dockLimit)) {
            state.SkipWithError("no dock request from the program");
            break;
        }
        std::this_thread::sleep_for(settle);
        const auto before = sleepsEnded(running.pid());
        const auto begun = Clock::now();
        std::this_thread::sleep_for(quietWindow);
        const auto after = sleepsEnded(running.pid());
        const std::chrono::duration<double> took = Clock::now() - begun;
        state.SetIterationTime(took.count());
        figures.wakeUpsPerMinute = static_cast<double>(sleepsBetween(before, after)) * 60 / took.count();
    }
    if (program.ownsRunningCopyName) awaitFreeName();
    state.counters["wake_ups_per_min"] = figures.wakeUpsPerMinute;
}

// Each iteration starts the bare program, then the helper beside it, and
// reads both once settled: the pages of Qt and the rest that both touch are
// shared between them, as on a desktop where other Qt programs run, and
// count as private to neither; the two figures of a pair share the
// machine's moment.
void measureMemory(benchmark::State& state, bench::TrayHost& tray, const std::vector<const Program*>& programs,
                   std::map<std::string, Figures>& figures) {
    benchmark::IterationCount pair = 0;
    for (auto _ : state) {
        const auto begun = Clock::now();
        // Only the last pair's per-mapping figures are kept: the whole smaps
        // is long, and read once.
        const bool last = ++pair == state.max_iterations;
        {
            std::vector<std::unique_ptr<Running>> side;
            for (const Program* program : programs) {
                side.push_back(std::make_unique<Running>(*program));
                if (!tray.awaitDock(dockLimit)) {
                    state.SkipWithError("no dock request from the program");
                    return;
                }
            }
            std::this_thread::sleep_for(settle);
            for (std::size_t i = 0; i < programs.size(); ++i) {
                const pid_t pid = side[i]->pid();
                auto& mine = figures[programs[i]->name];
                mine.memory.push_back(bench::ProcessMemory::of(pid));
                if (!last) continue;
                mine.mappings = bench::ProcessMemory::byMapping(pid);
                // For a closer look: each program's whole smaps of the last pair.
                if (const char* folder = std::getenv("TAVO_BENCH_SMAPS"))
                    std::ofstream(std::filesystem::path(folder) / (programs[i]->name + ".smaps"))
                        << std::ifstream("/proc/" + std::to_string(pid) + "/smaps").rdbuf();
            }
        }
        if (std::any_of(programs.begin(), programs.end(), [](const Program* p) { return p->ownsRunningCopyName; }))
            awaitFreeName();
        const std::chrono::duration<double> took = Clock::now() - begun;
        state.SetIterationTime(took.count());
    }
}

struct Spread {
    double min = 0;
    double median = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    return {*std::min_element(values.begin(), values.end()), BenchSupport::median(values)};
}

// One memory figure of both programs, and the pairs' ratios helper/bare.
void printMemory(const char* what, double bench::ProcessMemory::*field, const Figures& bare, const Figures& helper,
                 const char* goal) {
    std::vector<double> b, h, ratios;
    for (std::size_t i = 0; i < std::min(bare.memory.size(), helper.memory.size()); ++i) {
        b.push_back(bare.memory[i].*field / 1024);
        h.push_back(helper.memory[i].*field / 1024);
        ratios.push_back(b.back() > 0 ? h.back() / b.back() : 0.0);
    }
    const auto sb = spread(b), sh = spread(h), sr = spread(ratios);
    std::printf(
        "idle %-9s helper %5.1f/%5.1f MiB, bare %5.1f/%5.1f MiB, ratio %.2fx/%.2fx (min/median of %zu "
        "pairs; %s)\n",
        what, sh.min, sh.median, sb.min, sb.median, sr.min, sr.median, ratios.size(), goal);
    std::printf("  pairs (helper/bare MiB):");
    for (std::size_t i = 0; i < ratios.size(); ++i)
        std::printf(" %.1f/%.1f", h[i], b[i]);
    std::printf("\n");
}

// Where the helper's memory goes beyond the bare program's, per mapped file,
// from the last pair: the largest differences in private memory and PSS.
void printMappings(const Figures& bare, const Figures& helper) {
    struct Row {
        std::string name;
        bench::ProcessMemory helper, bare;
    };
    std::vector<Row> rows;
    for (const auto& [name, mine] : helper.mappings) {
        const auto found = bare.mappings.find(name);
        rows.push_back({name, mine, found == bare.mappings.end() ? bench::ProcessMemory{} : found->second});
    }
    const auto extra = [](const Row& row) {
        return (row.helper.privateKiB - row.bare.privateKiB) + (row.helper.proportionalKiB - row.bare.proportionalKiB);
    };
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return extra(a) > extra(b); });
    std::printf("the helper's largest extra mappings (KiB, helper - bare): private, PSS, RSS\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 20); ++i) {
        const auto& row = rows[i];
        std::printf("  %-40s %+7.0f %+7.0f %+7.0f\n", row.name.c_str(), row.helper.privateKiB - row.bare.privateKiB,
                    row.helper.proportionalKiB - row.bare.proportionalKiB,
                    row.helper.residentKiB - row.bare.residentKiB);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    Scratch scratch;
    // The helper as installed: its Info keys beside it. It is signed out and
    // reaches no server, as at a first start with no network.
    const auto bin = scratch.path / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(TAVO_HELPER, bin / "tavo-helper");
    // Written out, as an installed program is: pages of a fresh copy still
    // waiting for the disk would count as the helper's dirty memory.
    ::sync();
    std::ofstream(bin / "tavo-helper-info.json")
        << R"({"NotesSupabaseURL":"http://127.0.0.1:9/","NotesAnonKey":"bench-key"})" << '\n';
    const std::vector<std::pair<std::string, std::string>> places = {
        {"XDG_CONFIG_HOME", (scratch.path / "config").string()},
        {"XDG_DATA_HOME", (scratch.path / "data").string()},
    };

    Program bare{"bare", {TAVO_BARE_TRAY, {}, places, {}}, false};
    Program helper{"helper", {bin / "tavo-helper", {}, places, {}}, true};
    // Started at login: no welcome window, only the mark, as most days begin.
    helper.launch.environment.emplace_back("TAVO_HELPER_AT_LOGIN", "1");

    bench::TrayHost tray;
    std::map<std::string, Figures> figures;
    for (const Program* program : {&bare, &helper}) {
        auto& mine = figures[program->name];
        benchmark::RegisterBenchmark(
            ("start/" + program->name).c_str(),
            [&tray, program, &mine](benchmark::State& state) { measureStart(state, tray, *program, mine); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    }
    const std::vector<const Program*> pair = {&bare, &helper};
    benchmark::RegisterBenchmark(
        "memory", [&tray, &pair, &figures](benchmark::State& state) { measureMemory(state, tray, pair, figures); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(memoryPairs);
    for (const Program* program : {&bare, &helper}) {
        auto& mine = figures[program->name];
        benchmark::RegisterBenchmark(
            ("idle/" + program->name).c_str(),
            [&tray, program, &mine](benchmark::State& state) { measureIdle(state, tray, *program, mine); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& b = figures["bare"];
    const auto& h = figures["helper"];
    const auto ratio = [](double ours, double base) { return base > 0 ? ours / base : 0.0; };
    std::printf("start to the mark: helper %.1f ms, bare %.1f ms, ratio %.2fx (goal: under 300 ms)\n", h.startMs,
                b.startMs, ratio(h.startMs, b.startMs));
    printMemory("private", &bench::ProcessMemory::privateKiB, b, h, "goal 1.5x");
    printMemory("PSS", &bench::ProcessMemory::proportionalKiB, b, h, "goal 1.5x");
    printMemory("dirty", &bench::ProcessMemory::privateDirtyKiB, b, h, "private dirty, reported");
    printMemory("RSS", &bench::ProcessMemory::residentKiB, b, h, "reported");
    std::printf("wake-ups per minute: helper %.1f, bare %.1f, ratio %.2fx (goal 1.5x)\n", h.wakeUpsPerMinute,
                b.wakeUpsPerMinute, ratio(h.wakeUpsPerMinute, b.wakeUpsPerMinute));
    printMappings(b, h);
    return 0;
}
