/*
 * Takes the helper's model through one whole pass without a window: it signs in with an e-mailed
 * code, records a sound file in place of the microphone, waits until the capture is with the core
 * and prints what arrived. parse checks the options, run builds the model and sees it gone again,
 * and drive takes the steps in order, each needing the one before. A step that fails throws with
 * the model's own problem text, and run holds that failure until the model has been let go.
 */
#include "tavo_helper/Road/Road.h"

#include "Platform/Async/Sleep.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/Recorder/FixtureSource.h"
#include "tavo_helper/Model/HelperModel.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <stdexcept>

namespace tavo_helper {

using Platform::Task;
using namespace std::chrono_literals;

namespace {

// Waits on the model's own thread, looking every 50 ms, for `done`.
Task<bool> waitFor(std::function<bool()> done, std::chrono::seconds limit) {
    // This adds up the sleeps asked for, not the time on the clock, so the real wait can be
    // longer. A limit of 10 s gives 200 looks, 50 ms apart. Awaiting the sleep leaves the thread
    // free for the model's own jobs.
    for (auto waited = 0ms; waited < limit; waited += 50ms) {
        if (done()) co_return true;
        co_await Platform::sleepFor(50ms);
    }
    // One last look, for a condition that came true during the final sleep.
    co_return done();
}

std::string problemOf(const HelperModel& model) { return model.problem.get().value_or("no reason given"); }

}  // namespace

Road::Options Road::parse(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Checked before the name is, so a lone "--help" is told that it needs a value, not that
        // it is unknown.
        if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
        // Steps past the value, so the loop moves on by whole pairs.
        const std::string value = argv[++i];
        if (name == "--server")
            options.serverURL = value;
        else if (name == "--anon-key")
            options.anonKey = value;
        else if (name == "--email")
            options.email = value;
        else if (name == "--support")
            options.support = value;
        else if (name == "--core")
            options.core = value;
        else if (name == "--sound")
            options.sound = value;
        else if (name == "--speed")
            options.speed = std::stod(value);
        else if (name == "--core-log")
            options.coreEnvironment["TAVO_CORE_LOG"] = value;
        else
            throw std::invalid_argument("unknown option " + name);
    }
    // Here `given` is true when the option is empty, so an option passed with an empty text is
    // refused like one left out. The first missing one in this order is named; --speed and
    // --core-log may be left out.
    for (const auto& [name, given] : {std::pair{"--server", options.serverURL.empty()},
                                      {"--anon-key", options.anonKey.empty()},
                                      {"--email", options.email.empty()},
                                      {"--support", options.support.empty()},
                                      {"--core", options.core.empty()},
                                      {"--sound", options.sound.empty()}})
        if (given) throw std::invalid_argument(std::string(name) + " is missing");
    return options;
}

// The options are taken by value because drive only borrows them, and they must last through each
// suspension.
Task<void> Road::run(Platform::Executor& main, Options options, std::function<Task<std::string>()> readCode,
                     std::ostream& out) {
    HelperModel::Surroundings surroundings;
    surroundings.info = nlohmann::json{{"NotesSupabaseURL", options.serverURL}, {"NotesAnonKey", options.anonKey}};
    // A road of its own: nothing read from or left in the person's settings or keyring.
    surroundings.defaults = std::make_shared<Platform::MemoryDefaults>();
    surroundings.keychain = std::make_shared<Platform::MemoryKeychain>();
    surroundings.support = options.support;
    surroundings.environment = options.environment;
    surroundings.core.executable = options.core;
    for (const auto& entry : options.coreEnvironment)
        surroundings.core.environment.push_back(entry);
    std::shared_ptr<ZorurAza::FixtureSource> source;
    // The source is made when the model asks for a microphone, and kept here as well so that drive
    // can see how much was delivered. The lambda refers to this coroutine's locals, so it must not
    // be called after run has ended.
    surroundings.microphone = [&] {
        source = std::make_shared<ZorurAza::FixtureSource>(options.sound, options.speed);
        return source;
    };
    auto model = HelperModel::make(main, std::move(surroundings));
    std::exception_ptr failure;
    try {
        co_await drive(model, options, std::move(readCode), out, source);
    } catch (...) {
        // A handler cannot co_await, so the failure is kept and thrown again after the wait below.
        failure = std::current_exception();
    }
    // The model's last tasks may hold it a while; they must end before the
    // run loop does, since they resume on it.
    std::weak_ptr<HelperModel> weak = model;
    model.reset();
    // The result is not looked at: after 60 s the run ends even if something still holds the
    // model.
    co_await waitFor([&] { return weak.expired(); }, 60s);
    if (failure) std::rethrow_exception(failure);
}

// `source` is a reference because it is still empty when drive begins; the microphone function
// fills it once the recording starts.
Task<void> Road::drive(std::shared_ptr<HelperModel> model, const Options& options,
                       std::function<Task<std::string>()> readCode, std::ostream& out,
                       std::shared_ptr<ZorurAza::FixtureSource>& source) {
    co_await model->sendCode(options.email);
    // The outcome is read from the model's sign-in state after the call, so a send that failed
    // without throwing stops here too.
    if (model->signIn.get().state != HelperModel::SignIn::Case::codeSent)
        throw std::runtime_error("no code was sent: " + problemOf(*model));
    out << "road: a sign-in code was e-mailed to " << options.email << std::endl;
    const auto code = co_await readCode();
    co_await model->verifyCode(code);
    if (model->signIn.get().state != HelperModel::SignIn::Case::signedIn)
        throw std::runtime_error("the code did not sign in: " + problemOf(*model));
    out << "road: signed in as " << options.email << std::endl;

    model->startRecording();
    // A problem ends the wait as well, so a failed start need not use up the 10 s; the second test
    // then tells which of the two it was.
    if (!co_await waitFor([&] { return model->recording.get() || model->problem.get(); }, 10s) ||
        !model->recording.get())
        throw std::runtime_error("the recording did not start: " + problemOf(*model));
    // Taken while the recording runs; the later lookups all go by this id.
    const auto id = *model->recorder->activeID();
    // Stopping sooner would cut the sound short. After 600 s the recording is stopped with
    // whatever has been delivered.
    co_await waitFor([&] { return source->delivered() >= source->totalSamples(); }, 600s);
    model->stopRecording();
    out << "road: recorded " << options.sound.filename().string() << " as capture " << id << std::endl;

    // Needs both the row marked as written and no sync under way; a row that is not there yet
    // counts as not handed over.
    auto handed = [&] {
        auto row = model->captures->capture(id);
        return row && row->serverWritten && !model->syncing.get();
    };
    if (!co_await waitFor(handed, 300s))
        throw std::runtime_error("the capture did not reach the core: " + problemOf(*model));
    const auto row = *model->captures->capture(id);
    out << "road: handed to the core: capture " << row.id << ", note " << row.noteID.value_or("(none)") << std::endl;
    out << "road:   audio " << model->captures->audioURL(row).string() << " (" << row.durationMs.value_or(0) << " ms)"
        << std::endl;
    out << "road:   transcript \"" << row.rawTranscript.value_or("") << "\" by " << row.transcribedBy.value_or("nobody")
        << std::endl;
    // Asks the core itself, so these counts are its own and not the helper's view of them.
    const auto status = co_await model->core->status();
    out << "road: the core holds " << status.notes << " note(s), " << status.pending << " waiting to sync" << std::endl;
}

}  // namespace tavo_helper
