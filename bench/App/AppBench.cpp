// The helper as it starts at login, next to a bare Qt program with a tray
// mark and nothing else, both measured in the same run on the same display:
//   start/*  from the spawn to the program's dock request at the tray (the
//            mark is ready to show; the tray embeds it at once);
//   idle/*   resident memory once settled, and wake-ups per minute: the
//            voluntary context switches of all its threads over a quiet
//            half minute (each one a sleep that ended).
// The benchmark itself is the display's tray (TrayHost). Needs an X display
// with no tray yet and a session bus with a Secret Service:
//   scripts/with-keyring scripts/with-xvfb build/bench/bench/App/bench_App
// The ratios helper/bare are printed after the table.

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Process/ChildProcess.h"
#include "bench/App/TrayHost.h"
#include "tavo_helper/App/Shell/RunningCopy.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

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

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto dockLimit = 20s;
constexpr auto settle = 5s;
constexpr auto quietWindow = 30s;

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

std::uint64_t residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    throw std::runtime_error("bench: no VmRSS for " + std::to_string(pid));
}

// Voluntary context switches of every thread alive now.
std::uint64_t sleepsEnded(pid_t pid) {
    std::uint64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoull(line.substr(24));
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
    double residentKiB = 0;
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
        figures.residentKiB = static_cast<double>(residentKiB(running.pid()));
        const auto before = sleepsEnded(running.pid());
        const auto begun = Clock::now();
        std::this_thread::sleep_for(quietWindow);
        const auto after = sleepsEnded(running.pid());
        const std::chrono::duration<double> took = Clock::now() - begun;
        state.SetIterationTime(took.count());
        figures.wakeUpsPerMinute = static_cast<double>(after - before) * 60 / took.count();
    }
    if (program.ownsRunningCopyName) awaitFreeName();
    state.counters["resident_KiB"] = figures.residentKiB;
    state.counters["wake_ups_per_min"] = figures.wakeUpsPerMinute;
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
    std::printf("idle resident memory: helper %.0f KiB, bare %.0f KiB, ratio %.2fx (goal 1.5x)\n", h.residentKiB,
                b.residentKiB, ratio(h.residentKiB, b.residentKiB));
    std::printf("wake-ups per minute: helper %.1f, bare %.1f, ratio %.2fx (goal 1.5x)\n", h.wakeUpsPerMinute,
                b.wakeUpsPerMinute, ratio(h.wakeUpsPerMinute, b.wakeUpsPerMinute));
    return 0;
}
