/*
 * Plays the system's side of background uploads by hand: sessions register tasks, and the test
 * decides what happens to each. Outcomes are not reported at once but queued as events, which
 * reach a session's delegate when the test calls deliver(). Tasks and events belong to a session
 * identifier and not to a session object, so they outlive it and can be picked up by a later
 * session of the same name. One lock guards the tasks, the events and the live delegates.
 */
#include "tests/Support/ManualBackgroundSession.h"

#include <stdexcept>
#include <utility>

namespace TestSupport {

// Keeps no tasks of its own: it attaches its delegate under the identifier while it lives and
// passes each call on to the system, which must therefore outlive it.
class ManualBackgroundSystem::Session final : public Platform::BackgroundSession {
public:
    Session(ManualBackgroundSystem& system, std::string identifier, Platform::BackgroundSessionDelegate& delegate)
        : system_(system), identifier_(std::move(identifier)), delegate_(delegate) {
        system_.attachSession(identifier_, &delegate_);
    }
    ~Session() override { system_.detachSession(identifier_, &delegate_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::vector<Platform::BackgroundTask> allTasks() override { return system_.tasksOf(identifier_); }
    std::int64_t upload(const Platform::HttpRequest& request, const std::filesystem::path& file,
                        std::optional<std::string> description) override {
        return system_.add(identifier_, request, file, std::move(description));
    }
    void cancel(std::int64_t task) override { system_.cancelTask(task); }

private:
    ManualBackgroundSystem& system_;
    std::string identifier_;
    Platform::BackgroundSessionDelegate& delegate_;
};

Platform::BackgroundSessionMaker ManualBackgroundSystem::maker() {
    // Holds this, so the maker must not be used after the system is gone.
    return [this](const Platform::BackgroundSessionConfiguration& configuration,
                  Platform::BackgroundSessionDelegate& delegate) -> std::unique_ptr<Platform::BackgroundSession> {
        return std::make_unique<Session>(*this, configuration.identifier, delegate);
    };
}

void ManualBackgroundSystem::attachSession(const std::string& identifier,
                                           Platform::BackgroundSessionDelegate* delegate) {
    std::lock_guard guard(lock_);
    // A second session with the same identifier takes the place of the first, and events go to the
    // newer delegate from then on.
    live_[identifier] = delegate;
}

void ManualBackgroundSystem::detachSession(const std::string& identifier,
                                           const Platform::BackgroundSessionDelegate* delegate) {
    std::lock_guard guard(lock_);
    // Removes the entry only if it is still this session's delegate. When a replacement attached
    // before the old session was destroyed, the old one's end must not cut off the new one.
    if (auto found = live_.find(identifier); found != live_.end() && found->second == delegate) live_.erase(found);
}

std::vector<ManualBackgroundSystem::Upload> ManualBackgroundSystem::uploads() const {
    std::lock_guard guard(lock_);
    return uploads_;
}

std::optional<ManualBackgroundSystem::Upload> ManualBackgroundSystem::upload(const std::string& description) const {
    std::lock_guard guard(lock_);
    // Searches from the newest, so after a retry under the same description the latest upload is
    // returned.
    for (auto it = uploads_.rbegin(); it != uploads_.rend(); ++it) {
        if (it->description == description) return *it;
    }
    return std::nullopt;
}

// Adds a running task with an empty request and file and without a session object, as if left over
// from an earlier launch. A session made later under that identifier finds it in allTasks().
std::int64_t ManualBackgroundSystem::start(const std::string& session, std::optional<std::string> description) {
    return add(session, {}, {}, std::move(description));
}

std::int64_t ManualBackgroundSystem::add(const std::string& session, const Platform::HttpRequest& request,
                                         const std::filesystem::path& file, std::optional<std::string> description) {
    std::lock_guard guard(lock_);
    Upload upload{next_++, session, std::move(description), request, file, Platform::BackgroundTaskState::running};
    uploads_.push_back(upload);
    return upload.identifier;
}

void ManualBackgroundSystem::suspend(std::int64_t task) {
    std::lock_guard guard(lock_);
    for (auto& upload : uploads_) {
        // Queues no event, and the task stays in the session's listing.
        if (upload.identifier == task) upload.state = Platform::BackgroundTaskState::suspended;
    }
}

std::vector<Platform::BackgroundTask> ManualBackgroundSystem::tasksOf(const std::string& session) const {
    std::lock_guard guard(lock_);
    std::vector<Platform::BackgroundTask> tasks;
    for (const auto& upload : uploads_) {
        if (upload.session != session) continue;
        // A task being cancelled is still listed; it drops out once its completion is delivered.
        if (upload.state == Platform::BackgroundTaskState::completed) continue;
        tasks.push_back({upload.identifier, upload.description, upload.state});
    }
    return tasks;
}

void ManualBackgroundSystem::cancelTask(std::int64_t task) {
    std::lock_guard guard(lock_);
    for (auto& upload : uploads_) {
        // A finished task, or one already being cancelled, is passed over, so cancelling twice
        // yields one completion. An unknown task is ignored, where receive() and complete() throw.
        if (upload.identifier != task || upload.state == Platform::BackgroundTaskState::completed ||
            upload.state == Platform::BackgroundTaskState::canceling) {
            continue;
        }
        // The task stays in this state until deliver() hands over the completion queued here,
        // which lets a test look at the time in between.
        upload.state = Platform::BackgroundTaskState::canceling;
        Event event{Event::Kind::completion,
                    upload.session,
                    {upload.identifier, upload.description, upload.state},
                    {},
                    std::nullopt,
                    std::make_exception_ptr(Platform::HttpError(Platform::HttpErrorCode::cancelled, "cancelled"))};
        events_.push_back(std::move(event));
    }
}

void ManualBackgroundSystem::receive(std::int64_t task, std::string_view bytes) {
    std::lock_guard guard(lock_);
    for (const auto& upload : uploads_) {
        if (upload.identifier != task) continue;
        // The event carries a copy of the task and the bytes as they are now; later changes to the
        // upload do not reach it.
        events_.push_back({Event::Kind::data,
                           upload.session,
                           {upload.identifier, upload.description, upload.state},
                           Platform::toBytes(bytes),
                           std::nullopt,
                           nullptr});
        return;
    }
    throw std::invalid_argument("no task " + std::to_string(task));
}

void ManualBackgroundSystem::complete(std::int64_t task, std::optional<std::int64_t> status, std::exception_ptr error) {
    std::lock_guard guard(lock_);
    for (auto& upload : uploads_) {
        if (upload.identifier != task) continue;
        // A task is over for the session's listing once the system has it done.
        upload.state = Platform::BackgroundTaskState::completed;
        // Unlike a cancelled task, this one has left the listing before its delegate hears of it.
        events_.push_back({Event::Kind::completion,
                           upload.session,
                           {upload.identifier, upload.description, upload.state},
                           {},
                           status,
                           error});
        return;
    }
    throw std::invalid_argument("no task " + std::to_string(task));
}

void ManualBackgroundSystem::finishEvents(const std::string& session) {
    std::lock_guard guard(lock_);
    // Belongs to no task, so its place in the queue decides when it comes: after the session's
    // events queued before it.
    events_.push_back({Event::Kind::finished, session, {}, {}, std::nullopt, nullptr});
}

// Hands over events until none is left for a live session, and returns how many it delivered.
// Events of absent sessions keep their place: with A, B, A queued and only B live it returns 1,
// and the two for A wait until a session A attaches.
std::size_t ManualBackgroundSystem::deliver() {
    std::size_t delivered = 0;
    for (;;) {
        Event event;
        Platform::BackgroundSessionDelegate* delegate = nullptr;
        {
            // The lock covers the choice of the event but not the callback, since a delegate may
            // upload, cancel or list tasks, and each of these takes the same lock.
            std::lock_guard guard(lock_);
            // Starts from the front each time, because the last callback may have queued events or
            // attached and detached sessions.
            auto it = events_.begin();
            while (it != events_.end() && !live_.contains(it->session))
                ++it;
            if (it == events_.end()) return delivered;
            event = std::move(*it);
            events_.erase(it);
            delegate = live_.at(event.session);
            // This is where a cancelled task becomes completed. The event's own copy is updated as
            // well, as it was taken while the task was still being cancelled.
            if (event.kind == Event::Kind::completion) {
                for (auto& upload : uploads_) {
                    if (upload.identifier == event.task.identifier) {
                        upload.state = Platform::BackgroundTaskState::completed;
                    }
                }
                event.task.state = Platform::BackgroundTaskState::completed;
            }
        }
        switch (event.kind) {
            case Event::Kind::data:
                delegate->didReceive(event.task.identifier, event.bytes);
                break;
            case Event::Kind::completion:
                delegate->didComplete(event.task, event.status, event.error);
                break;
            case Event::Kind::finished:
                delegate->didFinishEvents();
                break;
        }
        ++delivered;
    }
}

std::size_t ManualBackgroundSystem::queued() const {
    std::lock_guard guard(lock_);
    // Counts undelivered events, including those whose session is not live.
    return events_.size();
}

}  // namespace TestSupport
