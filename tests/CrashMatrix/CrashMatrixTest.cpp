// The helper's own writes survive a kill, and a power loss, at every step.
// Each road runs once cleanly in a child process (twice: the kill points it
// passes must not vary), which numbers its file syncs, renames, removes,
// truncates and SQLite commits; then a fresh child runs it again for each
// point and is killed just before or just after it, a third child launches
// as the app does (recovers, transcribes, updates), and the checker looks at
// what they left. At a power loss the child first undoes, in the support
// folder, every write, creation, rename and removal that no sync made
// durable, as ext4 may lose them (Helper/PowerLoss.cpp says which losses it
// models); the checker then asks the same of what is left. Points beyond a
// road's budget are sampled with a seed printed in the log (TAVO_CRASH_SEED
// sets it; TAVO_CRASH_ALL=1 tries every point; TAVO_CRASH_LOSS=kill or
// =power tries only kills or only power losses; TAVO_CRASH_STEPS=1 lists
// the steps).

#include "Checker/CrashChecker.h"
#include "Platform/Process/RunProcess.h"
#include "ZorurAza/Storage/Database.h"
#include "standins/server/ServerProcess.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

namespace TestSupport {
namespace {

namespace fs = std::filesystem;

const fs::path helperProgram = CRASH_MATRIX_HELPER;
constexpr unsigned defaultSeed = 20261217;
constexpr std::size_t workers = 2;
// The recorder pushes its file to disk every 16000 bytes: a power loss may
// take the half second since.
constexpr std::int64_t lostTailMs = 500;

enum class Moment { before, after };

// How the helper ends at a point: killed, or its power lost.
enum class Loss { kill, power };

struct KillPoint {
    long number = 0;
    Moment moment = Moment::before;
    std::string label;
    Loss loss = Loss::kill;

    std::string setting() const { return std::to_string(number) + (moment == Moment::before ? ":before" : ":after"); }
    std::string name() const {
        return std::string(loss == Loss::kill ? "killed " : "power lost ") +
               (moment == Moment::before ? "before " : "after ") + "#" + std::to_string(number) + " " + label;
    }
};

// A road through the helper: its mode, the folder it starts from, its arguments.
struct Road {
    std::string mode;
    fs::path from;
    std::vector<std::string> arguments;
};

// Ids and temporary names differ from run to run; the steps do not.
std::string normalized(const std::string& label) {
    static const std::regex uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    static const std::regex temporary("(/\\.[^/ ]+)\\.[A-Za-z0-9]{6}\\b");
    return std::regex_replace(std::regex_replace(label, uuid, "<id>"), temporary, "$1.XXXXXX");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += "\n  " + line;
    return text;
}

std::string ending(const Platform::ProcessResult& result) {
    return (result.status.signalled ? "signal " : "exit ") + std::to_string(result.status.code) + ", stderr:\n" +
           result.errors;
}

class CrashMatrix : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite = std::make_unique<TemporaryFolder>("crash-matrix");
        server = std::make_unique<standins::ServerProcess>();
        // Speech, then long enough a quiet for the stop to write a speech copy.
        sound = speech(suite->path(), "spoken", 18.0, 16000, 1, "please buy milk and bread");

        fresh = suite->path() / "fresh";
        fs::create_directories(fresh);

        signedIn = suite->path() / "signed-in";
        fs::copy(fresh, signedIn, fs::copy_options::recursive);
        std::exception_ptr signInFailure;
        {
            std::jthread signingIn([&] {
                try {
                    cleanly("sign-in", signedIn, {"crash@example.com"});
                } catch (const std::exception&) {
                    signInFailure = std::current_exception();
                }
            });
            if (server->waitForLog("mailed to crash@example.com", std::chrono::seconds(60))) {
                std::ofstream(signedIn / "code.part") << server->emailedCode("crash@example.com").value_or("");
                fs::rename(signedIn / "code.part", signedIn / "code");
            }
        }
        if (signInFailure) std::rethrow_exception(signInFailure);
        fs::remove(signedIn / "code");

        // Two spoken notes, recorded and transcribed while signed out, then
        // the session: the next update hands them over.
        captured = suite->path() / "captured";
        fs::copy(fresh, captured, fs::copy_options::recursive);
        cleanly("voice", captured, {sound.string()});
        cleanly("voice", captured, {sound.string()});
        fs::copy_file(signedIn / "keychain.json", captured / "keychain.json");

        // An earlier helper killed after a stop's row but before its speech
        // copy was pushed to disk, then one killed mid-recording.
        voiceSteps = steps({"voice", fresh, {sound.string()}});
        crashed = suite->path() / "crashed";
        fs::copy(fresh, crashed, fs::copy_options::recursive);
        const auto copyStep = find("Audio/speech/", 1);
        const auto recordingStep = find("fdatasync Notes Helper/Audio/<id>.wav", 10);
        killed("voice", crashed, {sound.string()}, {copyStep, Moment::before, voiceSteps[copyStep - 1]});
        killed("voice", crashed, {sound.string()}, {recordingStep, Moment::after, voiceSteps[recordingStep - 1]});

        // One whose power went just after its capture's row was committed,
        // before its recording's file was on disk.
        lost = suite->path() / "lost";
        fs::copy(fresh, lost, fs::copy_options::recursive);
        const auto fileStep = find("fdatasync Notes Helper/Audio/<id>.wav", 1);
        killed("voice", lost, {sound.string()}, {fileStep, Moment::before, voiceSteps[fileStep - 1], Loss::power});
    }

    static void TearDownTestSuite() {
        server.reset();
        suite.reset();
    }

    static Platform::ProcessResult helper(const std::string& mode, const fs::path& state,
                                          const std::vector<std::string>& arguments,
                                          std::vector<std::pair<std::string, std::string>> environment = {}) {
        Platform::LaunchOptions options;
        options.executable = helperProgram;
        options.arguments = {mode, state.string()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        environment.emplace_back("TAVO_CRASH_SERVER", server->baseURL());
        environment.emplace_back("TAVO_CRASH_ANON_KEY", server->anonKey());
        environment.emplace_back("TAVO_CRASH_ROOT", state.string());
        options.environment = std::move(environment);
        return Platform::runProcess(options);
    }
    static void cleanly(const std::string& mode, const fs::path& state, const std::vector<std::string>& arguments) {
        const auto result = helper(mode, state, arguments);
        if (!result.status.succeeded())
            throw std::runtime_error("crash_matrix_helper " + mode + " failed: " + ending(result));
    }
    static void killed(const std::string& mode, const fs::path& state, const std::vector<std::string>& arguments,
                       const KillPoint& point) {
        std::vector<std::pair<std::string, std::string>> environment{{"TAVO_CRASH_KILL", point.setting()}};
        if (point.loss == Loss::power) {
            environment.emplace_back("TAVO_CRASH_POWER", (state / "Notes Helper").string());
            environment.emplace_back("TAVO_CRASH_POWER_JOURNAL", (state / "journal.txt").string());
        }
        const auto result = helper(mode, state, arguments, std::move(environment));
        if (!result.status.signalled || result.status.code != SIGKILL)
            throw std::runtime_error(mode + " was not killed " + point.name() + ": " + ending(result));
    }

    // The steps of one clean run of `road`, normalized, in order.
    static std::vector<std::string> steps(const Road& road) {
        TemporaryFolder run("crash-count");
        const auto state = run.path() / "state";
        fs::copy(road.from, state, fs::copy_options::recursive);
        const auto trace = run.path() / "trace";
        const auto result = helper(road.mode, state, road.arguments, {{"TAVO_CRASH_TRACE", trace.string()}});
        if (!result.status.succeeded()) throw std::runtime_error("a clean " + road.mode + " failed: " + ending(result));
        std::vector<std::string> found;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);)
            found.push_back(normalized(line.substr(line.find(' ') + 1)));
        return found;
    }
    // The number of the `nth` voice step whose label holds `text`.
    static long find(const std::string& text, int nth) {
        for (std::size_t at = 0; at < voiceSteps.size(); ++at) {
            if (voiceSteps[at].find(text) != std::string::npos && --nth == 0) return static_cast<long>(at) + 1;
        }
        throw std::runtime_error("no voice step " + text);
    }

    // Every point of a stretch of like steps (the recording pushed to disk
    // block after block) is much like the next: the first and last of each
    // stretch are always tried, the rest drawn with the seed up to `budget`.
    static std::vector<KillPoint> choose(const std::vector<std::string>& labels, std::size_t budget, unsigned seed,
                                         Loss loss) {
        std::vector<KillPoint> always, drawn;
        for (std::size_t at = 0; at < labels.size(); ++at) {
            const bool edge =
                at == 0 || at + 1 == labels.size() || labels[at - 1] != labels[at] || labels[at + 1] != labels[at];
            for (Moment moment : {Moment::before, Moment::after})
                (edge ? always : drawn).push_back({static_cast<long>(at) + 1, moment, labels[at], loss});
        }
        std::mt19937 random(seed);
        const char* all = std::getenv("TAVO_CRASH_ALL");
        if (!(all && std::string(all) == "1")) {
            std::shuffle(drawn.begin(), drawn.end(), random);
            drawn.resize(std::min(drawn.size(), budget > always.size() ? budget - always.size() : 0));
        }
        always.insert(always.end(), drawn.begin(), drawn.end());
        std::sort(always.begin(), always.end(), [](const KillPoint& a, const KillPoint& b) {
            return std::tie(a.number, a.moment) < std::tie(b.number, b.moment);
        });
        return always;
    }

    // Runs `commands` in order, each in a fresh child of one zygote (see the
    // helper's "serve"), and gives how each ended.
    struct Command {
        std::string mode;
        fs::path state;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };
    static std::vector<Platform::ProcessResult> serve(const std::vector<Command>& commands) {
        std::string input;
        for (const auto& command : commands) {
            auto environment = command.environment;
            environment["TAVO_CRASH_ROOT"] = command.state.string();
            input += nlohmann::json{{"mode", command.mode},
                                    {"state", command.state.string()},
                                    {"arguments", command.arguments},
                                    {"environment", environment}}
                         .dump() +
                     "\n";
        }
        Platform::LaunchOptions options;
        options.executable = helperProgram;
        options.arguments = {"serve"};
        // The clean runs look for leaks; these only for what reached the disk.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        options.environment = {{"TAVO_CRASH_SERVER", server->baseURL()},
                               {"TAVO_CRASH_ANON_KEY", server->anonKey()},
                               {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0"}};
        const auto served = Platform::runProcess(options, input);
        if (!served.status.succeeded()) throw std::runtime_error("the zygote failed: " + ending(served));
        std::vector<Platform::ProcessResult> results;
        std::istringstream lines(served.output);
        for (std::string line; std::getline(lines, line);) {
            const auto answer = nlohmann::json::parse(line);
            Platform::ProcessResult result;
            result.status.signalled = answer.at("signalled");
            result.status.code = answer.at("code");
            result.errors = answer.at("errors");
            results.push_back(std::move(result));
        }
        if (results.size() != commands.size()) throw std::runtime_error("the zygote answered too few commands");
        return results;
    }

    // Kills one run of `road` at each of `points` (in folders under `runs`),
    // launches again and checks; the problems found, by point.
    static std::vector<std::vector<std::string>> killAndCheck(const Road& road, const std::vector<KillPoint>& points,
                                                              const fs::path& runs) {
        std::vector<Command> commands;
        for (std::size_t at = 0; at < points.size(); ++at) {
            const auto state = runs / std::to_string(at);
            fs::copy(road.from, state, fs::copy_options::recursive);
            std::map<std::string, std::string> environment{{"TAVO_CRASH_KILL", points[at].setting()}};
            if (points[at].loss == Loss::power) {
                environment["TAVO_CRASH_POWER"] = (state / "Notes Helper").string();
                environment["TAVO_CRASH_POWER_JOURNAL"] = (state / "journal.txt").string();
            }
            commands.push_back({road.mode, state, road.arguments, std::move(environment)});
            commands.push_back({"launch", state, {}, {}});
        }
        const auto results = serve(commands);
        std::vector<std::vector<std::string>> problems(points.size());
        for (std::size_t at = 0; at < points.size(); ++at) {
            const auto& killedRun = results[2 * at];
            const auto& launch = results[2 * at + 1];
            if (!killedRun.status.signalled || killedRun.status.code != SIGKILL)
                problems[at] = {"never killed, the steps vary: " + ending(killedRun)};
            else if (!launch.status.succeeded())
                problems[at] = {"the next launch failed: " + ending(launch)};
            else
                problems[at] = crashProblems(commands[2 * at].state, points[at].loss == Loss::power ? lostTailMs : 0);
            fs::remove_all(commands[2 * at].state);
        }
        return problems;
    }

    // The whole matrix of one road: `budget` points killed, half as many
    // power losses (each costs more; the sample changes with the seed).
    void matrix(const Road& road, std::size_t budget) {
        const auto labels = steps(road);
        ASSERT_EQ(steps(road), labels) << "the steps of a clean " << road.mode << " vary";
        ASSERT_FALSE(labels.empty());

        unsigned seed = defaultSeed;
        if (const char* chosen = std::getenv("TAVO_CRASH_SEED")) seed = static_cast<unsigned>(std::stoul(chosen));
        const char* only = std::getenv("TAVO_CRASH_LOSS");
        const std::string losses = only ? only : "";
        std::vector<KillPoint> points;
        if (losses != "power") points = choose(labels, budget, seed, Loss::kill);
        if (losses != "kill") {
            const auto lost = choose(labels, (budget + 1) / 2, seed + 1, Loss::power);
            points.insert(points.end(), lost.begin(), lost.end());
        }
        if (const char* show = std::getenv("TAVO_CRASH_STEPS"); show && std::string(show) == "1") {
            for (std::size_t at = 0; at < labels.size(); ++at)
                std::cout << "  #" << at + 1 << " " << labels[at] << "\n";
        }
        const auto powerLosses = std::count_if(points.begin(), points.end(),
                                               [](const KillPoint& point) { return point.loss == Loss::power; });
        std::cout << road.mode << ": " << labels.size() << " steps, " << 2 * labels.size() << " kill points, "
                  << points.size() - static_cast<std::size_t>(powerLosses) << " killed and " << powerLosses
                  << " power losses tried (seed " << seed << ")" << std::endl;

        // Each worker kills every other point, in a zygote of its own.
        std::vector<std::vector<std::string>> problems(points.size());
        {
            TemporaryFolder runs("crash-kill");
            std::vector<std::jthread> running;
            for (std::size_t worker = 0; worker < workers; ++worker) {
                running.emplace_back([&, worker] {
                    std::vector<KillPoint> mine;
                    for (std::size_t at = worker; at < points.size(); at += workers)
                        mine.push_back(points[at]);
                    const auto folder = runs.path() / std::to_string(worker);
                    fs::create_directories(folder);
                    std::vector<std::vector<std::string>> found;
                    try {
                        found = killAndCheck(road, mine, folder);
                    } catch (const std::exception& error) {
                        found.assign(mine.size(), {std::string("the check failed: ") + error.what()});
                    }
                    for (std::size_t at = 0; at < found.size(); ++at)
                        problems[worker + at * workers] = std::move(found[at]);
                });
            }
        }
        std::vector<std::string> failures;
        for (std::size_t at = 0; at < points.size(); ++at) {
            for (const auto& problem : problems[at])
                failures.push_back(points[at].name() + ": " + problem);
        }
        EXPECT_TRUE(failures.empty()) << road.mode << " (seed " << seed << "):" << joined(failures);
    }

    // Kills a run of `road` before each of its steps in turn and looks for
    // the one that leaves both captures taken by the core and neither answer
    // in the store: one batch holds both.
    void expectOneCommitForBothAnswers(const Road& road) {
        const auto labels = steps(road);
        TemporaryFolder runs("crash-batch");
        std::vector<Command> commands;
        for (std::size_t at = 0; at < labels.size(); ++at) {
            const auto state = runs.path() / std::to_string(at);
            fs::copy(road.from, state, fs::copy_options::recursive);
            commands.push_back(
                {road.mode, state, road.arguments, {{"TAVO_CRASH_KILL", std::to_string(at + 1) + ":before"}}});
        }
        const auto results = serve(commands);
        bool found = false;
        for (std::size_t at = 0; at < commands.size() && !found; ++at) {
            ASSERT_TRUE(results[at].status.signalled) << "never killed before #" << at + 1;
            const auto support = commands[at].state / "Notes Helper";
            if (!fs::exists(support / "tavo-helper-core.sqlite")) continue;
            ZorurAza::Database core((support / "tavo-helper-core.sqlite").string());
            if (core.query("select name from sqlite_master where name = 'capture'").empty()) continue;
            const auto taken = core.query("select id from capture").size();
            ZorurAza::Database store((support / "store.sqlite").string());
            const auto kept = store.query("select id from capture where note_id is not null").size();
            if (taken == 2 && kept == 0) {
                found = true;
                std::cout << "both answers are kept by #" << at + 1 << " " << labels[at] << std::endl;
            }
        }
        EXPECT_TRUE(found) << "no step of the update has both captures in the core and neither answer kept";
    }

    static inline std::unique_ptr<TemporaryFolder> suite;
    static inline std::unique_ptr<standins::ServerProcess> server;
    static inline fs::path sound, fresh, signedIn, captured, crashed, lost;
    static inline std::vector<std::string> voiceSteps;
};

TEST_F(CrashMatrix, RecordingAndStoppingWithASpeechCopy) { matrix({"voice", fresh, {sound.string()}}, 80); }

TEST_F(CrashMatrix, DiscardingARecording) { matrix({"discard", fresh, {sound.string()}}, 50); }

TEST_F(CrashMatrix, RecoveringAfterAnEarlierKill) { matrix({"launch", crashed, {}}, 40); }

TEST_F(CrashMatrix, RecoveringAfterAPowerLoss) { matrix({"launch", lost, {}}, 20); }

TEST_F(CrashMatrix, KeepingAndHandingOverTypedNotes) { matrix({"typed", signedIn, {}}, 40); }

// The update commits the answers of several captures at once: killed just
// before that commit, the core has taken both captures and the store keeps
// neither answer. The matrix tries that point, and every other, killed and
// with the power lost; the launch after it hands both again.
TEST_F(CrashMatrix, HandingCapturesOverInANoteUpdate) {
    const Road road{"update", captured, {}};
    ASSERT_NO_FATAL_FAILURE(expectOneCommitForBothAnswers(road));
    matrix(road, 40);
}

}  // namespace
}  // namespace TestSupport
