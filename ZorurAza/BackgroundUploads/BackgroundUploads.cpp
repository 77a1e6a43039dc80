/*
 * Collects answer bytes per task until the task completes, then passes the outcome to the callback
 * or queues it until `attach` supplies one. The session's events and the callers' methods share
 * this state under one lock. Waiters in `deliverEvents` are released by a counter that moves when
 * the session finishes its events or when one waiter times out.
 */
#include "ZorurAza/BackgroundUploads/BackgroundUploads.h"

#include "Platform/Async/Deadline.h"

#include <chrono>
#include <optional>
#include <utility>

namespace ZorurAza {

Platform::BackgroundSessionConfiguration BackgroundUploads::configuration(std::string identifier) {
    Platform::BackgroundSessionConfiguration configuration;
    configuration.identifier = std::move(identifier);
    configuration.allowsCellularAccess = true;
    configuration.allowsExpensiveNetworkAccess = true;
    configuration.allowsConstrainedNetworkAccess = true;
    configuration.isDiscretionary = false;
    configuration.sendsLaunchEvents = true;
    return configuration;
}

BackgroundUploads::BackgroundUploads(Platform::BackgroundSessionConfiguration configuration,
                                     Platform::BackgroundSessionMaker makeSession)
    : configuration_(std::move(configuration)), makeSession_(std::move(makeSession)) {}

BackgroundUploads::~BackgroundUploads() {
    // The session goes first, so no event arrives at a half-gone object.
    std::unique_ptr<Platform::BackgroundSession> session;
    {
        std::lock_guard guard(lock_);
        // Only the pointer is moved under the lock. Destroying the session while holding it could
        // deadlock, since an event still being delivered needs the same lock to finish.
        session = std::move(session_);
    }
    session.reset();
}

Platform::BackgroundSession& BackgroundUploads::session() {
    std::lock_guard guard(lock_);
    // The maker runs with `lock_` held and the mutex is not recursive, so it must not deliver
    // events or call back into this object on the same thread. If it throws, `session_` stays null
    // and the next call tries again.
    if (!session_) session_ = makeSession_(configuration_, *this);
    return *session_;
}

std::set<std::string> BackgroundUploads::inFlight() {
    std::set<std::string> descriptions;
    for (const auto& task : session().allTasks()) {
        bool live = task.state == Platform::BackgroundTaskState::running ||
                    task.state == Platform::BackgroundTaskState::suspended;
        // Tasks without a description are left out, and two live tasks sharing one appear once.
        if (live && task.description) descriptions.insert(*task.description);
    }
    return descriptions;
}

void BackgroundUploads::upload(const Platform::HttpRequest& request, const std::filesystem::path& file,
                               const std::string& description) {
    (void)session().upload(request, file, description);
}

void BackgroundUploads::cancel(const std::string& description) {
    auto& tasks = session();
    for (const auto& task : tasks.allTasks()) {
        if (task.description && *task.description == description) tasks.cancel(task.identifier);
    }
}

void BackgroundUploads::attach(Completion callback) {
    std::vector<Held> held;
    {
        std::lock_guard guard(lock_);
        onComplete_ = callback;
        // Setting the callback and taking the queue happen in one locked step. A completion is
        // thus either in `held` or sees the new callback, and none is left behind in `early_`.
        held.swap(early_);
    }
    for (const auto& completion : held) {
        callback(completion.description, completion.status, completion.body, completion.error);
    }
}

std::optional<BackgroundUploads::Completion> BackgroundUploads::onComplete() const {
    std::lock_guard guard(lock_);
    return onComplete_;
}

void BackgroundUploads::setOnComplete(std::optional<Completion> callback) {
    std::lock_guard guard(lock_);
    onComplete_ = std::move(callback);
}

// Makes the session if need be, as no events can arrive without one. Each waiter remembers the
// count it found and leaves once it differs. With `releases_` at 4, two waiters both hold 4; the
// first time-out makes it 5 and both return, while a later caller starts from 5 and waits on.
void BackgroundUploads::deliverEvents(double timeoutSeconds, std::stop_token stop) {
    (void)session();
    const auto deadline = Platform::deadlineAfter(std::chrono::steady_clock::now(), timeoutSeconds);
    std::unique_lock guard(lock_);
    const std::uint64_t mine = releases_;
    const auto released = [&] { return releases_ != mine; };
    ++waiting_;
    while (releases_ == mine) {
        if (!deadline) {
            // Without a deadline, false can only mean a stop request; true means the count moved,
            // so the loop condition ends the wait.
            if (!released_.wait(guard, stop, released)) break;  // stopped
            continue;
        }
        if (!released_.wait_until(guard, stop, *deadline, released)) {
            // A stopped waiter leaves alone, without moving the count, so the others keep waiting.
            if (stop.stop_requested()) break;
            // This waiter's time is up: it releases everyone waiting now.
            releaseWaiters();
        }
    }
    --waiting_;
}

std::size_t BackgroundUploads::waiting() const {
    std::lock_guard guard(lock_);
    return waiting_;
}

void BackgroundUploads::releaseWaiters() {
    ++releases_;
    released_.notify_all();
}

void BackgroundUploads::didReceive(std::int64_t task, Platform::BytesView data) {
    std::lock_guard guard(lock_);
    // Answers may come in pieces: 3 bytes and then 5 for the same task make a body of 8.
    auto& body = bodies_[task];
    body.insert(body.end(), data.begin(), data.end());
}

void BackgroundUploads::didComplete(const Platform::BackgroundTask& task, std::optional<std::int64_t> status,
                                    std::exception_ptr error) {
    Platform::Bytes body;
    {
        std::lock_guard guard(lock_);
        // Taken out before the description is checked, so the bytes of a task without one do not
        // stay in the map. A task that received nothing completes with an empty body.
        if (auto found = bodies_.find(task.identifier); found != bodies_.end()) {
            body = std::move(found->second);
            bodies_.erase(found);
        }
    }
    // Nothing can tell whose completion it is.
    if (!task.description) return;
    std::optional<Completion> callback;
    {
        std::lock_guard guard(lock_);
        if (onComplete_) {
            // Copied so that it can run after the lock is released; the callback may then call
            // this object's methods itself.
            callback = onComplete_;
        } else {
            early_.push_back({*task.description, status, std::move(body), error});
            return;
        }
    }
    (*callback)(*task.description, status, body, error);
}

void BackgroundUploads::didFinishEvents() {
    std::lock_guard guard(lock_);
    releaseWaiters();
}

}  // namespace ZorurAza
