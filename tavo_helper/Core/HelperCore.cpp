#include "tavo_helper/Core/HelperCore.h"

#include "Platform/Async/Sleep.h"
#include "Platform/Async/Spawn.h"

#include <unistd.h>

#include <limits>

namespace tavo_helper {

using Platform::Task;

void coreLog(const std::string& text) {
    const std::string line = text + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::shared_ptr<HelperCore> HelperCore::make(Platform::Executor& main, Options options) {
    return std::shared_ptr<HelperCore>(new HelperCore(main, std::move(options)));
}

HelperCore::HelperCore(Platform::Executor& main, Options options)
    : executor_(main),
      options_(std::move(options)),
      model_(options_.languageModel ? options_.languageModel : ZorurAzaOrganize::systemLanguageModel()) {}

HelperCore::~HelperCore() = default;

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

void HelperCore::ensureRunning() {
    if (process_ && process_->running()) return;
    auto executable = coreExecutable();
    if (!executable) throw Failure("this build carries no tavo-helper-core");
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
}

void HelperCore::write(const std::string& line) {
    if (!process_) throw Failure("tavo-helper-core is not running", "transient");
    process_->write(Platform::asBytes(line));
}

Task<HelperCore::Json> HelperCore::send(Json request, std::optional<std::uint64_t> limit, ProgressHandler onProgress) {
    ensureRunning();
    if (request.is_object() && request.contains("id"))
        throw Failure("a request to tavo-helper-core names its record by another field than id");
    const std::int64_t id = ++next_;
    request["id"] = id;
    const std::string line = request.dump() + "\n";  // throws for texts that are not UTF-8
    if (onProgress) progress_[id] = std::move(onProgress);
    const std::string op = request["op"].is_string() ? request["op"].get<std::string>() : "?";
    const bool logged = op.rfind("import.", 0) == 0;
    const auto began = executor_.now();
    if (logged)
        coreLog("core: " + op + " #" + std::to_string(id) + " written, " + std::to_string(line.size()) +
                " bytes, to pid " + std::to_string(process_ ? process_->pid() : 0));
    Platform::JoinHandle<void> timer;
    if (limit) timer = Platform::spawn(executor_, timeOut(weak_from_this(), id, op, *limit));

    auto& entry = waiting_.emplace(id, Waiting{Platform::Completion<Json>(), generation_}).first->second;
    auto answer = entry.completion.wait();
    try {
        write(line);
    } catch (...) {
        auto failed = std::move(entry.completion);
        waiting_.erase(id);
        failed.fail(std::current_exception());
    }

    std::weak_ptr<HelperCore> weak = weak_from_this();
    std::exception_ptr error;
    Json result;
    try {
        result = co_await answer;
    } catch (...) {
        error = std::current_exception();
    }
    timer.cancel();
    if (auto self = weak.lock()) {
        self->progress_.erase(id);
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const Platform::Cancelled&) {
                self->waiting_.erase(id);  // the caller stopped waiting: a late answer is dropped
            } catch (...) {
            }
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
    co_return result;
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
    auto found = self->waiting_.find(id);
    if (found == self->waiting_.end()) co_return;  // the answer came first
    auto completion = std::move(found->second.completion);
    self->waiting_.erase(found);
    coreLog("core: " + op + " #" + std::to_string(id) + " not answered within " + std::to_string(limit) + " s");
    completion.fail(
        Failure("tavo-helper-core did not answer " + op + " within " + std::to_string(limit) + " s", "timeout"));
}

void HelperCore::receive(Platform::BytesView chunk) { receive(generation_, chunk); }

void HelperCore::receive(std::uint64_t generation, Platform::BytesView chunk) {
    if (generation != generation_) return;  // output of a process replaced since
    buffer_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        handleLine(line);
    }
}

namespace {
std::optional<std::int64_t> integerOf(const nlohmann::json& message, const char* key) {
    auto found = message.find(key);
    if (found == message.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return found->get<std::int64_t>();
}
}  // namespace

void HelperCore::handleLine(const std::string& line) {
    auto message = Json::parse(line, nullptr, false);
    if (!message.is_object()) return;  // not JSON, or not an object: skipped without a trace

    if (message.contains("call") && message["call"].is_number_integer() && message.contains("op") &&
        message["op"].is_string()) {
        [[maybe_unused]] auto answering = Platform::spawn(
            executor_,
            answerCall(weak_from_this(), generation_, message["call"], message["op"].get<std::string>(), message));
        return;
    }
    if (auto progress = integerOf(message, "progress"); progress && !message.contains("ok")) {
        auto found = progress_.find(*progress);
        if (found == progress_.end()) return;
        auto handler = found->second;  // it may remove itself
        handler(message);
        return;
    }
    if (auto id = integerOf(message, "id")) {
        auto found = waiting_.find(*id);
        if (found == waiting_.end()) return;  // timed out, failed, or nobody's
        auto completion = std::move(found->second.completion);
        waiting_.erase(found);
        if (message.contains("ok") && message["ok"] == true) {
            completion.resolve(message.contains("result") ? message["result"] : Json(nullptr));
        } else {
            auto text = [&](const char* key) -> std::optional<std::string> {
                if (!message.contains(key) || !message[key].is_string()) return std::nullopt;
                return message[key].get<std::string>();
            };
            completion.fail(
                Failure(text("error").value_or("the store did not answer"), text("code"), text("explanation")));
        }
    }
}

void HelperCore::coreEnded() { coreEnded(generation_); }

void HelperCore::coreEnded(std::uint64_t generation) {
    // Only the end of the current process forgets it; a process that ended
    // before its end was handled may already have been replaced.
    if (generation == generation_) process_.reset();

    std::vector<Platform::Completion<Json>> failed;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.generation <= generation) {
            failed.push_back(std::move(it->second.completion));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& completion : failed)
        completion.fail(Failure("tavo-helper-core ended", "transient"));

    if (!started_) return;
    // The held requests are read when the replay runs, not now.
    [[maybe_unused]] auto replaying = Platform::spawn(executor_, replay(weak_from_this(), ++replaySerial_));
}

std::optional<HelperCore::Json> HelperCore::held(Held which) const {
    switch (which) {
        case Held::start:
            return started_;
        case Held::session:
            return session_;
        case Held::key:
            return key_;
        case Held::hold:
            return hold_;
        case Held::jobs:
            return jobs_;
        case Held::agents:
            return agents_;
    }
    return std::nullopt;
}

Task<void> HelperCore::replay(std::weak_ptr<HelperCore> weak, std::uint64_t serial) {
    co_await Platform::sleepFor(std::chrono::seconds(1));
    for (auto which : {Held::start, Held::session, Held::key, Held::hold, Held::jobs, Held::agents}) {
        Task<Json> sending;
        {
            auto self = weak.lock();
            // A later end scheduled a replay of its own: this one is obsolete.
            if (!self || self->replaySerial_ != serial) co_return;
            auto request = self->held(which);
            if (!request) continue;
            sending = self->send(*request);
        }
        try {
            co_await std::move(sending);
        } catch (...) {
            // Answers and failures of the replay are ignored.
        }
    }
}

}  // namespace tavo_helper
