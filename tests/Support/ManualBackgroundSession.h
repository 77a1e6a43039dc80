#pragma once

#include "Platform/BackgroundSession/BackgroundSession.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// Plays the system's background transfer service for tests. It keeps the
// tasks of every session identifier apart from any session object, so they
// outlive the "process": a session made later with the same identifier (a
// relaunch) sees them and receives the events that no one took. The test
// plays the server (receive, complete) and runs the delivery queue itself
// (deliver), so every event arrives when the test says, on the test's thread.
class ManualBackgroundSystem {
public:
    struct Upload {
        std::int64_t identifier = 0;
        std::string session;  // the configuration's identifier
        std::optional<std::string> description;
        Platform::HttpRequest request;
        std::filesystem::path file;
        Platform::BackgroundTaskState state = Platform::BackgroundTaskState::running;
    };

    ManualBackgroundSystem() = default;
    ManualBackgroundSystem(const ManualBackgroundSystem&) = delete;
    ManualBackgroundSystem& operator=(const ManualBackgroundSystem&) = delete;

    // Makes sessions attached to this system.
    Platform::BackgroundSessionMaker maker();

    // Every upload ever started, in order.
    std::vector<Upload> uploads() const;
    // The newest upload with that description.
    std::optional<Upload> upload(const std::string& description) const;
    // Starts a task as if a session had (for tasks begun "before" a test).
    std::int64_t start(const std::string& session, std::optional<std::string> description);
    // Marks a task suspended (a state the system may report).
    void suspend(std::int64_t task);

    // The server's side: answer bytes for a task, then its end.
    void receive(std::int64_t task, std::string_view bytes);
    void complete(std::int64_t task, std::optional<std::int64_t> status, std::exception_ptr error = {});
    // The end of the pending events of that session.
    void finishEvents(const std::string& session);

    // Delivers the queued events of sessions that exist now, in order, and
    // returns how many; events of a session that is gone wait for its next one.
    std::size_t deliver();
    // How many events wait.
    std::size_t queued() const;

private:
    class Session;
    struct Event {
        enum class Kind { data, completion, finished } kind;
        std::string session;
        Platform::BackgroundTask task;
        Platform::Bytes bytes;
        std::optional<std::int64_t> status;
        std::exception_ptr error;
    };

    void attachSession(const std::string& identifier, Platform::BackgroundSessionDelegate* delegate);
    void detachSession(const std::string& identifier, const Platform::BackgroundSessionDelegate* delegate);
    std::vector<Platform::BackgroundTask> tasksOf(const std::string& session) const;
    std::int64_t add(const std::string& session, const Platform::HttpRequest& request,
                     const std::filesystem::path& file, std::optional<std::string> description);
    void cancelTask(std::int64_t task);

    mutable std::mutex lock_;
    std::int64_t next_ = 1;
    std::vector<Upload> uploads_;
    std::deque<Event> events_;
    std::map<std::string, Platform::BackgroundSessionDelegate*> live_;
};

}  // namespace TestSupport
