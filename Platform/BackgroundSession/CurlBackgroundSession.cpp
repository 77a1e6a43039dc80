/*
 * Runs file uploads on one worker thread that drives libcurl's multi interface. Callers of upload
 * and cancel only change the task table and the command lists under the lock, then wake the
 * worker. The worker takes the commands, starts waiting tasks while there is room, moves data and
 * passes every ending through finish, which calls the delegate. The delegate is called without the
 * lock held, so it may call back into the session. Apart from wake-ups, the multi handle belongs
 * to the worker until that thread is joined.
 */
#include "Platform/BackgroundSession/CurlBackgroundSession.h"

#include "Platform/Http/CurlErrorCode.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace Platform {
namespace {

// As the system's sessions do: a few transfers at once, each connection
// reused by the ones queued behind it, rather than one for every upload.
constexpr int maximumTransfers = 6;

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Wraps the error as a value without throwing it, so it can be stored in a task and handed to the
// delegate later.
std::exception_ptr failure(HttpErrorCode code, std::string message) {
    return std::make_exception_ptr(HttpError(code, std::move(message)));
}

}  // namespace

struct CurlBackgroundSession::Multi {
    CURLM* handle = curl_multi_init();
    ~Multi() {
        if (handle) curl_multi_cleanup(handle);
    }
    Multi() = default;
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;
};

// Owns what one transfer needs for as long as libcurl may use it. The easy handle holds raw
// pointers to this object and to the header list, so a task must not move, and must leave the
// multi handle before it is destroyed.
struct CurlBackgroundSession::Task {
    CurlBackgroundSession* session = nullptr;
    BackgroundTask info;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    int fd = -1;
    bool added = false;
    // Set when the task cannot start; it then completes with it.
    std::exception_ptr startError;

    Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        // The easy handle goes first because it still refers to the header list, which libcurl
        // does not copy.
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
        if (fd >= 0) ::close(fd);
    }

    // Called by libcurl on the worker thread during curl_multi_perform. The bytes sit in libcurl's
    // buffer, so the delegate must copy what it wants to keep. Returning the full length reports
    // them as consumed; any smaller count would fail the transfer.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
        auto* task = static_cast<Task*>(context);
        std::size_t length = size * count;
        task->session->delegate_.didReceive(task->info.identifier,
                                            BytesView(reinterpret_cast<const std::uint8_t*>(data), length));
        return length;
    }

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* context) {
        auto* task = static_cast<Task*>(context);
        for (;;) {
            // A result of 0 is the end of the file and tells libcurl that the body is over. A read
            // interrupted by a signal is tried again, while any other error aborts the transfer.
            ssize_t got = ::read(task->fd, buffer, size * count);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return CURL_READFUNC_ABORT;
        }
    }
};

CurlBackgroundSession::CurlBackgroundSession(BackgroundSessionConfiguration configuration,
                                             BackgroundSessionDelegate& delegate)
    : configuration_(std::move(configuration)), delegate_(delegate) {
    // The global set-up of libcurl is done once per process here, however many sessions are made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = std::make_unique<Multi>();
    // Started last, since run uses the multi handle at once.
    worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

CurlBackgroundSession::~CurlBackgroundSession() {
    // The stop request also wakes a sleeping poll through the callback in run. The join means that
    // a session must not be destroyed from inside one of its own delegate calls.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    for (auto& [identifier, task] : tasks_) {
        // libcurl wants easy handles taken out before they are cleaned up. The tasks then go
        // before multi_, which is declared ahead of them.
        if (task->added) curl_multi_remove_handle(multi_->handle, task->easy);
    }
}

BackgroundSessionMaker CurlBackgroundSession::maker() {
    return [](const BackgroundSessionConfiguration& configuration, BackgroundSessionDelegate& delegate) {
        return std::make_unique<CurlBackgroundSession>(configuration, delegate);
    };
}

std::vector<BackgroundTask> CurlBackgroundSession::allTasks() {
    std::lock_guard guard(lock_);
    std::vector<BackgroundTask> tasks;
    for (const auto& [identifier, task] : tasks_) {
        // A task whose didComplete call is still under way is already marked completed and is left
        // out, while one being cancelled is still listed.
        if (task->info.state != BackgroundTaskState::completed) tasks.push_back(task->info);
    }
    return tasks;
}

std::int64_t CurlBackgroundSession::upload(const HttpRequest& request, const std::filesystem::path& file,
                                           std::optional<std::string> description) {
    auto task = std::make_unique<Task>();
    task->session = this;
    task->info.description = std::move(description);
    task->easy = curl_easy_init();

    // Returns the first problem as a value. The task is queued even then, so the caller still gets
    // an identifier and the error arrives through didComplete on the worker thread.
    auto prepare = [&]() -> std::exception_ptr {
        if (!task->easy) return failure(HttpErrorCode::unknown, "libcurl could not make a handle");
        if (request.method.empty() || hasLineBreak(request.method) || hasLineBreak(request.url)) {
            return failure(HttpErrorCode::invalidRequest, "a method or address with a line break");
        }
        for (const auto& [name, value] : request.headers) {
            // A line break in a header would start a header of the sender's choosing.
            if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
                return failure(HttpErrorCode::invalidRequest, "a header name or value that cannot be sent");
            }
            // libcurl takes "Name;" as a header with an empty value, whereas "Name:" would remove
            // the header.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            // The append returns null on failure and leaves the old list intact, so the result is
            // checked before it replaces the pointer the task owns.
            curl_slist* grown = curl_slist_append(task->headers, line.c_str());
            if (!grown) return failure(HttpErrorCode::unknown, "out of memory");
            task->headers = grown;
        }
        // Send the body at once rather than asking the server first.
        curl_slist* grown = curl_slist_append(task->headers, "Expect:");
        if (!grown) return failure(HttpErrorCode::unknown, "out of memory");
        task->headers = grown;

        // Opened before upload returns, so the path may be unlinked afterwards: the descriptor
        // keeps the file's content reachable.
        task->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (task->fd < 0 || ::fstat(task->fd, &status) != 0) {
            return failure(HttpErrorCode::invalidRequest,
                           "cannot read the file to upload " + file.string() + ": " + std::strerror(errno));
        }

        CURL* curl = task->easy;
        curl_easy_setopt(curl, CURLOPT_PRIVATE, task.get());
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for time-outs, which does not suit a process with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, task->headers);
        // A transfer that stands still for the request's time-out fails; a
        // slow one that moves goes on, however long the file.
        long seconds = static_cast<long>((request.timeout.count() + 999) / 1000);
        if (seconds < 1) seconds = 1;
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Task::onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, task.get());
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, Task::onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, task.get());
        auto size = static_cast<curl_off_t>(status.st_size);
        // An upload of a known size whatever the method, the body read from
        // the file as it goes.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
        // The upload option already sends PUT; for other methods only the verb is replaced.
        if (request.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        return nullptr;
    };
    task->startError = prepare();

    std::int64_t identifier = 0;
    {
        std::lock_guard guard(lock_);
        identifier = nextIdentifier_++;
        task->info.identifier = identifier;
        // Once the lock is released the worker may start, finish and destroy the task, so from
        // here on only the identifier is used.
        tasks_.emplace(identifier, std::move(task));
        toStart_.push_back(identifier);
    }
    curl_multi_wakeup(multi_->handle);
    return identifier;
}

void CurlBackgroundSession::cancel(std::int64_t identifier) {
    {
        std::lock_guard guard(lock_);
        auto found = tasks_.find(identifier);
        // Refusing a task already marked canceling keeps its identifier from being queued twice.
        if (found == tasks_.end() || found->second->info.state == BackgroundTaskState::completed ||
            found->second->info.state == BackgroundTaskState::canceling) {
            return;
        }
        found->second->info.state = BackgroundTaskState::canceling;
        toCancel_.push_back(identifier);
    }
    curl_multi_wakeup(multi_->handle);
}

void CurlBackgroundSession::run(std::stop_token stop) {
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_->handle); });
    while (!stop.stop_requested()) {
        takeCommands();
        int running = 0;
        curl_multi_perform(multi_->handle, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_->handle, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            // Removing the handle invalidates the message, so its fields are copied out first.
            CURL* easy = message->easy_handle;
            CURLcode result = message->data.result;
            Task* task = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &task);
            curl_multi_remove_handle(multi_->handle, easy);
            task->added = false;
            --running_;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            std::optional<std::int64_t> answered;
            // The code is 0 when no HTTP answer came. An answer such as 404 is not a failed
            // transfer: it gives a status and no error.
            if (status > 0) answered = status;
            std::exception_ptr error;
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            if (result != CURLE_OK) error = failure(curlErrorCode(result, osErrno), curl_easy_strerror(result));
            finish(*task, answered, error);
        }
        // Transfers that just ended freed places, so queued tasks move up before the thread
        // sleeps.
        startWaiting();
        if (stop.stop_requested()) break;
        // A wake-up sent while the worker was busy is remembered and ends this wait at once, so
        // new commands do not sit out the second.
        curl_multi_poll(multi_->handle, nullptr, 0, 1000, nullptr);
    }
}

void CurlBackgroundSession::takeCommands() {
    std::vector<std::int64_t> starting;
    std::vector<std::int64_t> cancelling;
    {
        // Both lists are taken under one lock, so a cancel cannot be seen before the start of its
        // own task.
        std::lock_guard guard(lock_);
        starting.swap(toStart_);
        cancelling.swap(toCancel_);
    }
    waiting_.insert(waiting_.end(), starting.begin(), starting.end());
    for (auto identifier : cancelling) {
        Task* task = nullptr;
        {
            std::lock_guard guard(lock_);
            auto found = tasks_.find(identifier);
            if (found == tasks_.end()) continue;
            // The pointer stays valid after the lock is released because tasks are erased only in
            // finish, on this same thread.
            task = found->second.get();
        }
        std::optional<std::int64_t> answered;
        if (task->added) {
            curl_multi_remove_handle(multi_->handle, task->easy);
            task->added = false;
            --running_;
            long status = 0;
            curl_easy_getinfo(task->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status > 0) answered = status;
        } else {
            // It has not started, so it is taken from the queue. The start list was merged above,
            // which ensures that it is found there.
            std::erase(waiting_, identifier);
        }
        finish(*task, answered, failure(HttpErrorCode::cancelled, "cancelled"));
    }
    startWaiting();
}

void CurlBackgroundSession::startWaiting() {
    // With eight uploads, six are added and two wait. running_ counts the tasks whose added flag
    // is set, so tasks that fail to start use up no place.
    while (running_ < maximumTransfers && !waiting_.empty()) {
        auto identifier = waiting_.front();
        waiting_.pop_front();
        Task* task = nullptr;
        {
            std::lock_guard guard(lock_);
            auto found = tasks_.find(identifier);
            if (found == tasks_.end()) continue;
            task = found->second.get();
        }
        if (task->startError) {
            finish(*task, std::nullopt, task->startError);
        } else if (curl_multi_add_handle(multi_->handle, task->easy) == CURLM_OK) {
            task->added = true;
            ++running_;
        } else {
            finish(*task, std::nullopt, failure(HttpErrorCode::unknown, "libcurl could not start the transfer"));
        }
    }
}

// Reports the end of a task and then destroys it. The caller must have taken its handle out of the
// multi handle first, and must not touch the task afterwards.
void CurlBackgroundSession::finish(Task& task, std::optional<std::int64_t> status, std::exception_ptr error) {
    BackgroundTask info;
    {
        std::lock_guard guard(lock_);
        task.info.state = BackgroundTaskState::completed;
        info = task.info;
    }
    delegate_.didComplete(info, status, error);
    bool idle = false;
    {
        std::lock_guard guard(lock_);
        tasks_.erase(info.identifier);
        // Drops a cancel that came in after the worker last took its commands, as the task is now
        // gone.
        std::erase(toCancel_, info.identifier);
        // Checked after didComplete, so an upload started from within that call keeps the session
        // busy and holds back didFinishEvents.
        idle = tasks_.empty();
    }
    if (idle) delegate_.didFinishEvents();
}

}  // namespace Platform
