#include "tavo_helper/Core/HelperCore.h"

#include "Platform/Async/Sleep.h"
#include "Platform/Log/BestEffort.h"
#include "tavo_helper/Core/HelperCoreState.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace tavo_helper {

using Platform::Task;
using Known = CoreLine::Known;

void coreLog(const std::string& text) {
    const std::string line = text + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

namespace {
std::optional<std::int64_t> integerOf(const nlohmann::json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return value->get<std::int64_t>();
}

// Compared in place: the library's comparison is a call of its own.
bool isKey(const std::string& key, std::string_view name) {
    return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

std::optional<std::string> textOf(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Empties a JSON value from its innermost members out. The library destroys
// a non-empty object or array through a heap-allocated stack of its members;
// emptied first, each level goes without one. Values nested deeper than the
// bridge's requests are left to the library.
void release(nlohmann::json& value, int depth = 0) {
    constexpr int deepest = 8;
    if (depth > deepest) return;
    if (value.is_object()) {
        auto& members = value.get_ref<nlohmann::json::object_t&>();
        for (auto& member : members)
            release(member.second, depth + 1);
        members.clear();
    } else if (value.is_array()) {
        auto& items = value.get_ref<nlohmann::json::array_t&>();
        for (auto& item : items)
            release(item, depth + 1);
        items.clear();
    }
}

// Takes back what a failed serialisation appended.
class Rollback {
public:
    explicit Rollback(std::string& text) : text_(text), mark_(text.size()) {}
    ~Rollback() {
        if (!kept_) text_.resize(mark_);
    }
    Rollback(const Rollback&) = delete;
    Rollback& operator=(const Rollback&) = delete;
    void keep() { kept_ = true; }
    std::size_t added() const { return text_.size() - mark_; }

private:
    std::string& text_;
    std::size_t mark_;
    bool kept_ = false;
};
}  // namespace

std::vector<HelperCore::State::Waiting>::iterator HelperCore::State::findWaiting(std::int64_t id) {
    auto found = std::lower_bound(waiting.begin(), waiting.end(), id,
                                  [](const Waiting& entry, std::int64_t wanted) { return entry.id < wanted; });
    return found != waiting.end() && found->id == id ? found : waiting.end();
}

std::shared_ptr<HelperCore> HelperCore::make(Platform::Executor& main, Options options) {
    return std::shared_ptr<HelperCore>(new HelperCore(main, std::move(options)));
}

HelperCore::HelperCore(Platform::Executor& main, Options options)
    : executor_(main),
      options_(std::move(options)),
      model_(options_.languageModel ? options_.languageModel : ZorurAzaOrganize::systemLanguageModel()),
      state_(std::make_unique<State>()),
      tasks_(main) {}

HelperCore::~HelperCore() {
    // Lines sent in the bridge's last turn still reach the core, as if
    // written at once.
    if (process_ && !state_->outgoing.empty())
        Platform::bestEffort("core: last lines", [&] { process_->write(Platform::asBytes(state_->outgoing)); });
}

const std::optional<HelperCore::Json>& HelperCore::heldStart() const { return state_->started; }
const std::optional<HelperCore::Json>& HelperCore::heldSession() const { return state_->session; }
const std::optional<HelperCore::Json>& HelperCore::heldKey() const { return state_->key; }
const std::optional<HelperCore::Json>& HelperCore::heldJobs() const { return state_->jobs; }
const std::optional<HelperCore::Json>& HelperCore::heldHold() const { return state_->hold; }
const std::optional<HelperCore::Json>& HelperCore::heldAgents() const { return state_->agents; }

std::optional<std::filesystem::path> HelperCore::coreExecutable() const {
    std::filesystem::path path;
    if (options_.executable) {
        path = *options_.executable;
    } else {
        std::error_code error;
        auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::nullopt;
        path = self.parent_path() / "tavo-helper-core";
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

void HelperCore::ensureRunning() { launch(); }

bool HelperCore::settingUp() const {
    return state_->setUp && setUpGeneration_ == generation_ && !state_->setUp->isSettled();
}

Platform::JoinHandle<HelperCore::Json> HelperCore::launch() {
    if (process_ && process_->running()) return {};
    auto executable = coreExecutable();
    if (!executable) throw Failure("this build carries no tavo-helper-core");
    flush();  // lines queued for the process that ended go to it, or fail
    const auto generation = generation_ + 1;
    std::weak_ptr<HelperCore> weak = weak_from_this();
    auto child = Platform::ChildProcess::launch(
        Platform::LaunchOptions{*executable, {}, options_.environment, std::nullopt}, executor_,
        [weak, generation](Platform::Bytes chunk) {
            if (auto self = weak.lock()) self->receive(generation, chunk);
        },
        [weak, generation](Platform::ExitStatus status) {
            coreLog("core: pid " + std::to_string(status.pid) + " ended, status " + std::to_string(status.code));
            if (auto self = weak.lock()) self->coreEnded(generation);
        });
    // A process that died before its end was handled is replaced here; its
    // late output and end carry an older generation.
    generation_ = generation;
    process_ = std::move(child);
    buffer_.clear();
    coreLog("core: started, pid " + std::to_string(process_->pid()));
    Platform::JoinHandle<Json> start;
    if (state_->started) {
        // Whoever launched it, the held requests, as they are now, go first,
        // in their order; each task writes its line when it starts, and the
        // tasks start in the order they were launched. What waits for the
        // set-up goes after them. Their answers are not awaited, so a core
        // that never answers one holds nothing else up.
        if (state_->setUp) state_->setUp->resolve(true);  // its waiters move on to this one
        state_->setUp.emplace();
        setUpGeneration_ = generation_;
        start = tasks_.spawn(setUp(weak_from_this(), generation_, *state_->started));
        for (auto which : {Held::session, Held::key, Held::hold, Held::jobs, Held::agents})
            if (auto request = held(which)) tasks_.launch(setUp(weak_from_this(), generation_, std::move(*request)));
        tasks_.launch(openSetUp(weak_from_this(), generation_));
    }
    return start;
}

void HelperCore::queue(std::optional<std::int64_t> id) {
    if (id)
        state_->outgoingIDs.push_back(*id);
    else
        state_->outgoingAnswers = true;
    if (flushQueued_) return;
    flushQueued_ = true;
    executor_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void HelperCore::flush() {
    flushQueued_ = false;
    auto& state = *state_;
    if (state.outgoing.empty()) return;
    std::exception_ptr error;
    if (!process_) {
        error = std::make_exception_ptr(Failure("tavo-helper-core is not running", "transient"));
    } else {
        try {
            process_->write(Platform::asBytes(state.outgoing));
        } catch (const std::system_error&) {
            error = std::current_exception();  // the write's own error fails the requests it carried
        }
    }
    state.outgoing.clear();
    if (error) {
        for (auto id : state.outgoingIDs) {
            auto found = state.findWaiting(id);
            if (found == state.waiting.end()) continue;  // already answered or failed
            auto completion = std::move(found->completion);
            state.waiting.erase(found);
            completion.fail(error);
        }
        if (state.outgoingAnswers) Platform::logFailure("core: answers to calls not written", error);
    }
    state.outgoingIDs.clear();
    state.outgoingAnswers = false;
}

Task<HelperCore::Json> HelperCore::send(Json request, std::optional<std::uint64_t> limit, ProgressHandler onProgress) {
    return send(std::move(request), limit, std::move(onProgress), Role::ordinary);
}

Task<HelperCore::Json> HelperCore::send(Json request, std::optional<std::uint64_t> limit, ProgressHandler onProgress,
                                        Role role) {
    launch();
    if (role == Role::ordinary) {
        std::weak_ptr<HelperCore> weak = weak_from_this();
        while (settingUp()) {
            co_await state_->setUp->wait();
            if (!weak.lock()) throw Failure("tavo-helper-core is not running", "transient");
            launch();  // the process may have ended while it was set up
        }
    }
    // One look at the members finds both the name and a forbidden "id".
    std::string_view name = "?";
    if (request.is_object())
        for (const auto& [key, value] : request.get_ref<const Json::object_t&>()) {
            if (isKey(key, "id"))
                throw Failure("a request to tavo-helper-core names its record by another field than id");
            if (isKey(key, "op") && value.is_string()) name = value.get_ref<const std::string&>();
        }
    const std::string op(name);
    const std::int64_t id = ++next_;
    auto& state = *state_;
    // The line is the request with its id added last, written straight into
    // the outgoing lines; the request itself stays as it is.
    Rollback line(state.outgoing);
    if (!request.is_object() && !request.is_null()) request["id"] = id;  // throws: not an object
    if (request.empty()) {
        state.outgoing += "{";
    } else {
        state.writer.write(request);  // throws for texts that are not UTF-8
        state.outgoing.back() = ',';
    }
    char tail[32] = "\"id\":";
    auto* end = std::to_chars(tail + 5, tail + sizeof tail - 2, id).ptr;
    *end++ = '}';
    *end++ = '\n';
    state.outgoing.append(tail, static_cast<std::size_t>(end - tail));
    line.keep();
    const auto bytes = line.added();

    if (onProgress) state.progress[id] = std::move(onProgress);
    release(request);  // written; only its name is needed from here on
    const bool logged = op.starts_with("import.");
    const auto began = logged ? executor_.now() : Platform::Executor::Clock::time_point();
    if (logged)
        coreLog("core: " + op + " #" + std::to_string(id) + " written, " + std::to_string(bytes) + " bytes, to pid " +
                std::to_string(process_ ? process_->pid() : 0));
    Platform::JoinHandle<void> timer;
    if (limit) timer = tasks_.spawn(timeOut(weak_from_this(), id, op, *limit));

    state.waiting.push_back({id, Platform::Completion<Json>(), generation_, op == "session"});
    auto answer = state.waiting.back().completion.wait();
    queue(id);

    std::weak_ptr<HelperCore> weak = weak_from_this();
    std::exception_ptr error;
    bool cancelled = false;
    Json result;
    try {
        result = co_await answer;
    } catch (const Platform::Cancelled&) {
        error = std::current_exception();
        cancelled = true;
    } catch (...) {
        error = std::current_exception();  // cleaned up after below, then passed on
    }
    timer.cancel();
    if (auto self = weak.lock()) {
        if (auto& progress = self->state_->progress; !progress.empty()) progress.erase(id);
        if (cancelled) {
            // The caller stopped waiting: a late answer is dropped.
            auto& waiting = self->state_->waiting;
            if (auto found = self->state_->findWaiting(id); found != waiting.end()) waiting.erase(found);
        }
        if (logged) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(self->executor_.now() - began).count();
            coreLog(error ? "core: " + op + " #" + std::to_string(id) + " failed after " + std::to_string(ms) +
                                " ms: " + describe(error)
                          : "core: " + op + " #" + std::to_string(id) + " answered in " + std::to_string(ms) + " ms");
        }
    }
    if (error) std::rethrow_exception(error);
    co_return std::move(result);
}

Task<void> HelperCore::timeOut(std::weak_ptr<HelperCore> weak, std::int64_t id, std::string op, std::uint64_t limit) {
    // Limits beyond the clock's range wait for ever.
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(Platform::Executor::Clock::duration::max());
    const auto wait = limit >= static_cast<std::uint64_t>(longest.count())
                          ? Platform::Executor::Clock::duration::max()
                          : std::chrono::duration_cast<Platform::Executor::Clock::duration>(
                                std::chrono::seconds(static_cast<std::int64_t>(limit)));
    co_await Platform::sleepFor(wait);  // a cancelled sleep ends the task
    auto self = weak.lock();
    if (!self) co_return;
    auto& waiting = self->state_->waiting;
    auto found = self->state_->findWaiting(id);
    if (found == waiting.end()) co_return;  // the answer came first
    auto completion = std::move(found->completion);
    waiting.erase(found);
    coreLog("core: " + op + " #" + std::to_string(id) + " not answered within " + std::to_string(limit) + " s");
    completion.fail(
        Failure("tavo-helper-core did not answer " + op + " within " + std::to_string(limit) + " s", "timeout"));
}

void HelperCore::receive(Platform::BytesView chunk) { receive(generation_, chunk); }

void HelperCore::receive(std::uint64_t generation, Platform::BytesView chunk) {
    if (generation != generation_) return;  // output of a process replaced since
    const std::string_view incoming(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    // Each line is read where it lies: in the chunk itself, unless the buffer
    // holds the start of a line (and no line feed), which the chunk then joins.
    const bool joined = !buffer_.empty();
    const auto scanned = buffer_.size();
    if (joined) buffer_.append(incoming);
    const std::string_view text = joined ? std::string_view(buffer_) : incoming;
    std::size_t start = 0;
    for (auto end = text.find('\n', scanned); end != std::string_view::npos; end = text.find('\n', start)) {
        handleLine(text.substr(start, end - start));
        start = end + 1;
        // A handler relaunched the process: the buffer now belongs to the new one.
        if (generation != generation_) return;
    }
    if (joined)
        buffer_.erase(0, start);
    else
        buffer_.assign(incoming.substr(start));
}

void HelperCore::handleLine(std::string_view line) {
    auto& message = state_->line;
    // Not JSON, not an object, or nested deeper than the core ever writes:
    // skipped without a trace.
    if (!message.read(line)) return;

    auto* call = message.find(Known::call);
    auto* op = message.find(Known::op);
    if (call && call->is_number_integer() && op && op->is_string()) {
        Json number = *call;
        auto name = op->get<std::string>();
        tasks_.launch(answerCall(weak_from_this(), generation_, std::move(number), std::move(name), message.take()));
        return;
    }
    if (auto progress = integerOf(message.find(Known::progress)); progress && !message.find(Known::ok)) {
        auto found = state_->progress.find(*progress);
        if (found == state_->progress.end()) return;
        auto handler = found->second;  // it may remove itself
        handler(message.take());
        return;
    }
    if (auto id = integerOf(message.find(Known::id))) answer(*id);
}

void HelperCore::answer(std::int64_t id) {
    auto& state = *state_;
    auto found = state.findWaiting(id);
    if (found == state.waiting.end()) return;  // timed out, failed, or nobody's
    auto completion = std::move(found->completion);
    const auto generation = found->generation;
    const bool givesSession = found->givesSession;
    state.waiting.erase(found);
    auto& message = state.line;
    const auto* ok = message.find(Known::ok);
    if (ok && ok->is_boolean() && ok->get<bool>()) {
        if (givesSession) sessionGeneration_ = generation;
        auto* result = message.find(Known::result);
        std::move(completion).resolve(result ? std::move(*result) : Json(nullptr));
    } else {
        auto code = textOf(message.find(Known::code));
        auto explanation = textOf(message.find(Known::explanation));
        // A process that has not taken the session the helper holds knows
        // nothing of the person's sign-in: its "signedOut" is no sign-out.
        if (code == "signedOut" && state.session && !givesSession && generation != sessionGeneration_) {
            coreLog("core: #" + std::to_string(id) + " signedOut before the session was handed, taken as transient");
            code = "transient";
            explanation.reset();
        }
        completion.fail(Failure(textOf(message.find(Known::error)).value_or("the store did not answer"),
                                std::move(code), std::move(explanation)));
    }
}

void HelperCore::coreEnded() { coreEnded(generation_); }

void HelperCore::coreEnded(std::uint64_t generation) {
    // Only the end of the current process forgets it; a process that ended
    // before its end was handled may already have been replaced.
    if (generation == generation_) process_.reset();

    std::vector<Platform::Completion<Json>> failed;
    auto& waiting = state_->waiting;
    for (auto& entry : waiting)
        if (entry.generation <= generation) failed.push_back(std::move(entry.completion));
    std::erase_if(waiting, [&](const State::Waiting& entry) { return entry.generation <= generation; });
    for (auto& completion : failed)
        completion.fail(Failure("tavo-helper-core ended", "transient"));

    if (!state_->started) return;
    // The held requests are read when the replay runs, not now.
    tasks_.launch(replay(weak_from_this(), ++replaySerial_));
}

std::optional<HelperCore::Json> HelperCore::held(Held which) const {
    switch (which) {
        case Held::start:
            return state_->started;
        case Held::session:
            return state_->session;
        case Held::key:
            return state_->key;
        case Held::hold:
            return state_->hold;
        case Held::jobs:
            return state_->jobs;
        case Held::agents:
            return state_->agents;
    }
    return std::nullopt;
}

Task<void> HelperCore::replay(std::weak_ptr<HelperCore> weak, std::uint64_t serial) {
    co_await Platform::sleepFor(std::chrono::seconds(1));
    auto self = weak.lock();
    // A later end scheduled a replay of its own: this one is obsolete.
    if (!self || self->replaySerial_ != serial) co_return;
    // Launching sets the new process up; a process that a request launched
    // during the second was set up then.
    Platform::bestEffort("core: replay", [&] { self->ensureRunning(); });
}

Task<HelperCore::Json> HelperCore::setUp(std::weak_ptr<HelperCore> weak, std::uint64_t generation, Json request) {
    auto self = weak.lock();
    // The process ended or was replaced: its successor gets a set-up of its own.
    if (!self || self->generation_ != generation || !self->process_ || !self->process_->running())
        throw Failure("tavo-helper-core ended", "transient");
    auto sending = self->send(std::move(request), std::nullopt, {}, Role::setUp);
    self.reset();  // the set-up never keeps the bridge alive while it waits
    try {
        co_return co_await std::move(sending);
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Only "start" has a caller that may wait for its answer; the rest are
        // only logged.
        Platform::logFailure("core: set-up", std::current_exception());
        throw;
    }
}

Task<void> HelperCore::openSetUp(std::weak_ptr<HelperCore> weak, std::uint64_t generation) {
    auto self = weak.lock();
    if (self && self->setUpGeneration_ == generation && self->state_->setUp) self->state_->setUp->resolve(true);
    co_return;
}

}  // namespace tavo_helper
