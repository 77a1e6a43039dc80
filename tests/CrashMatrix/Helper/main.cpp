// The helper's own code in a process the crash matrix kills. Each mode is
// one road of the app through the central model, the way the panel and the
// launch drive it:
//
//   crash_matrix_helper sign-in STATE EMAIL    signs in by the code the test leaves in STATE/code;
//                                              the session goes to STATE/keychain.json
//   crash_matrix_helper voice STATE SOUND      records SOUND once and stops (speech copy,
//                                              transcription and update follow)
//   crash_matrix_helper discard STATE SOUND    records SOUND once and throws it away
//   crash_matrix_helper typed STATE            keeps two typed notes (their hand-over follows)
//   crash_matrix_helper update STATE           a note update the person asked for
//   crash_matrix_helper launch STATE           what the app does at launch: recovers,
//                                              transcribes, then updates
//
//   crash_matrix_helper files STATE            the power loss's own test (FileMoves.h)
//
//   crash_matrix_helper serve                  the zygote: reads one command a line,
//                                              {"mode", "state", "arguments", "environment"},
//                                              runs each in a child forked from itself as it
//                                              is before any work, and answers a line each,
//                                              {"signalled", "code", "errors"}
//
// STATE holds the support folder ("Notes Helper"), the keychain file, the
// stand-in core's log (core.log) and journal.txt, where each step done is
// written as it returns: "started <id>", "stopped <id>", "discarded <id>",
// "kept <body>"; and "discarding <id> <ms recorded>" as a discard begins.
// The stand-in server comes from TAVO_CRASH_SERVER and TAVO_CRASH_ANON_KEY.
// Exits 0 when the road ended as it should.

#include "FileKeychain.h"
#include "FileMoves.h"
#include "FixedSource.h"
#include "HeardLeg.h"
#include "KillPoints.h"
#include "Platform/Async/RunLoop.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "SQLiteShim.h"
#include "ZorurAza/Recorder/FixtureSamples.h"
#include "tavo_helper/Capture/Model/ModelCapture.h"
#include "tavo_helper/Model/HelperModel.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace {

using namespace std::chrono_literals;
using Platform::Task;
using tavo_helper::HelperModel;

const std::filesystem::path standInCore = TAVO_BINARY_DIR "/standins/core/tavo-helper-core";

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// Appends one line with a single write: a kill leaves whole lines.
void journal(const std::filesystem::path& state, const std::string& line) {
    const int fd = ::open((state / "journal.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open the journal");
    const std::string text = line + "\n";
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!whole) throw std::runtime_error("cannot write the journal");
}

struct Helper {
    std::filesystem::path state;
    std::vector<std::string> arguments;
    Platform::RunLoop loop;
    std::shared_ptr<TestSupport::FileKeychain> keychain;
    std::shared_ptr<HelperModel> model;
    std::shared_ptr<TestSupport::FixedSource> source;
    std::atomic<bool> played{false};

    void make(const std::string& mode) {
        keychain = std::make_shared<TestSupport::FileKeychain>(state / "keychain.json");
        auto defaults = std::make_shared<Platform::MemoryDefaults>();
        defaults->set("runsJobs", false);  // their report loop asks for ever
        defaults->set("deviceID", "crash-matrix-device");
        HelperModel::Surroundings made;
        made.info = {{"NotesSupabaseURL", setting("TAVO_CRASH_SERVER")},
                     {"NotesAnonKey", setting("TAVO_CRASH_ANON_KEY")}};
        made.defaults = defaults;
        made.support = state / "Notes Helper";
        made.keychain = keychain;
        made.environment = {{"LANG", "en_US.UTF-8"}};
        made.core =
            tavo_helper::HelperCore::Options{standInCore, {{"TAVO_CORE_LOG", (state / "core.log").string()}}, nullptr};
        made.legs = ZorurAza::TranscriptionChain::Legs{std::make_shared<TestSupport::HeardLeg>()};
        if (mode == "voice" || mode == "discard") {
            made.microphone = [this, samples = ZorurAza::loadSamples(arguments.at(0))] {
                source = std::make_shared<TestSupport::FixedSource>(samples, [this] {
                    played = true;
                    loop.post([] {});
                });
                return source;
            };
        }
        model = HelperModel::make(loop, std::move(made));
    }

    Task<void> until(std::function<bool()> done, const char* what) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) throw std::runtime_error(std::string("never came: ") + what);
            co_await Platform::sleepFor(2ms);
        }
    }
    // Every follow-up the model queued has ended.
    Task<void> settle() {
        co_await until([this] { return model->runningTasks() == 0 && !model->syncing.get(); }, "a settled model");
    }
    void mustBeSignedIn() const {
        if (model->signIn.get().state != HelperModel::SignIn::Case::signedIn) throw std::runtime_error("not signed in");
    }

    Task<void> run(std::string mode) {
        tavo_helper::ModelCapture capture(*model);
        if (mode == "sign-in") {
            co_await model->sendCode(arguments.at(0));
            if (model->signIn.get().state != HelperModel::SignIn::Case::codeSent)
                throw std::runtime_error("no code sent");
            // The test reads the mailed code from the server's log and leaves it here.
            const auto code = state / "code";
            co_await until([&] { return std::filesystem::exists(code); }, "the mailed code");
            std::string text;
            std::ifstream(code) >> text;
            co_await model->verifyCode(text);
            mustBeSignedIn();
            co_await settle();
            keychain->save();
        } else if (mode == "voice" || mode == "discard") {
            // The sound flows once the journal holds the capture: a kill
            // mid-recording must find its row.
            capture.startRecording();
            co_await until([this] { return model->recording.get(); }, "the recording");
            const auto id = model->recorder->activeID().value();
            journal(state, "started " + id);
            source->letGo();
            co_await until([this] { return played.load(); }, "the whole sound recorded");
            if (mode == "voice") {
                capture.stopRecording();
                journal(state, "stopped " + id);
            } else {
                journal(state, "discarding " + id + " " + std::to_string(model->recorder->activeDurationMs()));
                capture.dropRecording();
                journal(state, "discarded " + id);
            }
            co_await settle();
        } else if (mode == "typed") {
            mustBeSignedIn();
            for (const char* body : {"typed note one", "typed note two"}) {
                capture.keepTyped(body);
                if (model->problem.get()) throw std::runtime_error(*model->problem.get());
                journal(state, std::string("kept ") + body);
            }
            co_await settle();
        } else if (mode == "update") {
            mustBeSignedIn();
            co_await model->updateNotes(HelperModel::Press::pressed);
            co_await settle();
        } else if (mode == "launch") {
            co_await model->transcribePending();
            co_await model->updateNotes(HelperModel::Press::unpressed);
            co_await settle();
        } else {
            throw std::runtime_error("no mode " + mode);
        }
        if (auto problem = model->problem.get()) throw std::runtime_error("the model says: " + *problem);
    }
};

}  // namespace

namespace {

int runHelper(const std::string& mode, const std::filesystem::path& state, std::vector<std::string> arguments) {
    Helper helper;
    helper.state = state;
    helper.arguments = std::move(arguments);
    std::string failure;
    try {
        helper.make(mode);
    } catch (const std::exception& error) {
        std::cerr << "crash_matrix_helper: " << error.what() << "\n";
        return 1;
    }
    auto road = Platform::spawn(helper.loop, [&]() -> Task<void> {
        try {
            co_await helper.run(mode);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The model's tasks may hold it a while: the loop serves them until it is gone.
        std::weak_ptr<HelperModel> weak = helper.model;
        helper.model.reset();
        co_await helper.until([&] { return weak.expired(); }, "the model's end");
        helper.loop.stop();
    });
    helper.loop.run();
    if (!road.isDone()) failure = "the road did not end";
    if (!failure.empty()) {
        std::cerr << "crash_matrix_helper " << mode << ": " << failure << "\n";
        return 1;
    }
    return 0;
}

// The zygote: every command runs in a child forked from this process as it
// is before any work, which saves each run the sanitizers' start-up. Only
// this thread runs here, so forking is safe.
int serve() {
    for (std::string line; std::getline(std::cin, line);) {
        const auto command = nlohmann::json::parse(line);
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        std::cout.flush();
        std::cerr.flush();
        const pid_t pid = ::fork();
        if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
        if (pid == 0) {
            const int nothing = ::open("/dev/null", O_RDONLY);
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(errors[1], STDOUT_FILENO);
            ::dup2(errors[1], STDERR_FILENO);
            ::close(nothing);
            ::close(errors[0]);
            ::close(errors[1]);
            for (const auto& [name, value] : command.at("environment").items())
                ::setenv(name.c_str(), value.get<std::string>().c_str(), 1);
            armKillPoints();
            std::exit(runHelper(command.at("mode"), command.at("state").get<std::string>(),
                                command.at("arguments").get<std::vector<std::string>>()));
        }
        ::close(errors[1]);
        // Read to the end: the stand-in core the child started writes here too,
        // so the end comes once it has gone as well.
        std::string said;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(errors[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            if (said.size() < 16384) said.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(errors[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const bool signalled = WIFSIGNALED(status);
        std::cout << nlohmann::json{{"signalled", signalled},
                                    {"code", signalled ? WTERMSIG(status) : WEXITSTATUS(status)},
                                    {"errors", said}}
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    registerSQLiteShim();
    if (argc == 2 && std::string(argv[1]) == "serve") return serve();
    if (argc < 3) {
        std::cerr << "usage: crash_matrix_helper MODE STATE [ARGUMENT] | crash_matrix_helper serve\n";
        return 2;
    }
    if (std::string(argv[1]) == "files") moveFilesAndLoseThePower(argv[2]);
    return runHelper(argv[1], argv[2], std::vector<std::string>(argv + 3, argv + argc));
}
