#pragma once

#include "Platform/Bytes.h"
#include "Platform/Http/HttpTransport.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// How a background session is set up. Only the identifier means something
// on Linux; the network-access choices are kept so that a caller states them
// the same way everywhere.
struct BackgroundSessionConfiguration {
    std::string identifier;
    bool allowsCellularAccess = true;
    bool allowsExpensiveNetworkAccess = true;
    bool allowsConstrainedNetworkAccess = true;
    bool isDiscretionary = false;
    // The system starts the app again to deliver the session's events.
    bool sendsLaunchEvents = true;
};

enum class BackgroundTaskState { running, suspended, canceling, completed };

// What a session tells about one of its tasks.
struct BackgroundTask {
    std::int64_t identifier = 0;
    std::optional<std::string> description;
    BackgroundTaskState state = BackgroundTaskState::running;
};

// Receives a session's events, one at a time, on the session's own delivery
// thread.
class BackgroundSessionDelegate {
public:
    virtual ~BackgroundSessionDelegate() = default;
    // Bytes of the answer to `task`, in the order they came.
    virtual void didReceive(std::int64_t task, BytesView data) = 0;
    // The task ended: `status` is the answer's HTTP status when an HTTP answer
    // came; `error` is set when the transfer failed or was cancelled
    // (Platform::HttpError).
    virtual void didComplete(const BackgroundTask& task, std::optional<std::int64_t> status,
                             std::exception_ptr error) = 0;
    // Every pending event of the session has been delivered.
    virtual void didFinishEvents() = 0;
};

// A session of uploads that run apart from their caller and report through a
// delegate. Thread-safe; none of its operations fails: a task that cannot run
// completes with its error.
class BackgroundSession {
public:
    virtual ~BackgroundSession() = default;
    // The session's tasks that have not yet been delivered as completed.
    virtual std::vector<BackgroundTask> allTasks() = 0;
    // Starts sending the file's bytes as the body of `request` (its own body
    // is not sent); returns the new task's identifier.
    virtual std::int64_t upload(const HttpRequest& request, const std::filesystem::path& file,
                                std::optional<std::string> description) = 0;
    // Cancels the task, whatever its state; it completes with the error
    // cancelled (an unknown or finished task is left alone).
    virtual void cancel(std::int64_t task) = 0;
};

// Makes the session of a configuration that reports to `delegate`, which
// must outlive it.
using BackgroundSessionMaker = std::function<std::unique_ptr<BackgroundSession>(
    const BackgroundSessionConfiguration& configuration, BackgroundSessionDelegate& delegate)>;

}  // namespace Platform
