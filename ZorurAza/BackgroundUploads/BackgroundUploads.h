#pragma once

#include "Platform/BackgroundSession/BackgroundSession.h"
#include "Platform/Bytes.h"
#include "ZorurAza/BackgroundUploads/HandoffTransport.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace ZorurAza {

// The library's upload transport over a background session: it keeps the
// bytes each task's server answers, hands every finished task to one
// completion callback, holds back completions that come while no callback
// is attached, and lets the host wait until the session has delivered its
// pending events. Thread-safe; the callback is always called without the
// object's lock held.
class BackgroundUploads final : public HandoffTransport, private Platform::BackgroundSessionDelegate {
public:
    // (task description, HTTP status when an HTTP answer came, the answer's
    // bytes, the task's error when it failed or was cancelled)
    using Completion = std::function<void(const std::string& description, std::optional<std::int64_t> status,
                                          const Platform::Bytes& body, std::exception_ptr error)>;

    // A background configuration with that identifier: every kind of
    // network allowed, not discretionary, launch events on.
    static Platform::BackgroundSessionConfiguration configuration(std::string identifier);

    // `makeSession` is called once, on first use of the session.
    BackgroundUploads(Platform::BackgroundSessionConfiguration configuration,
                      Platform::BackgroundSessionMaker makeSession);
    ~BackgroundUploads() override;
    BackgroundUploads(const BackgroundUploads&) = delete;
    BackgroundUploads& operator=(const BackgroundUploads&) = delete;

    // The session, made on first use.
    Platform::BackgroundSession& session();

    std::set<std::string> inFlight() override;
    void upload(const Platform::HttpRequest& request, const std::filesystem::path& file,
                const std::string& description) override;
    void cancel(const std::string& description) override;

    // Sets the callback and delivers the held completions to it, oldest first.
    void attach(Completion callback);
    // The callback itself; setting it does not deliver held completions.
    std::optional<Completion> onComplete() const;
    void setOnComplete(std::optional<Completion> callback);

    // Returns when the session has delivered all its pending events, after
    // `timeoutSeconds`, or on a stop request. A time-out releases every
    // waiter present at that moment.
    void deliverEvents(double timeoutSeconds, std::stop_token stop = {});
    // How many callers wait in deliverEvents now.
    std::size_t waiting() const;

private:
    struct Held {
        std::string description;
        std::optional<std::int64_t> status;
        Platform::Bytes body;
        std::exception_ptr error;
    };

    void didReceive(std::int64_t task, Platform::BytesView data) override;
    void didComplete(const Platform::BackgroundTask& task, std::optional<std::int64_t> status,
                     std::exception_ptr error) override;
    void didFinishEvents() override;
    // Resumes every waiter of deliverEvents; the caller holds lock_.
    void releaseWaiters();

    const Platform::BackgroundSessionConfiguration configuration_;
    const Platform::BackgroundSessionMaker makeSession_;

    // Guards everything below but session_'s own work.
    mutable std::mutex lock_;
    std::map<std::int64_t, Platform::Bytes> bodies_;
    std::optional<Completion> onComplete_;
    std::vector<Held> early_;
    // Waiters of deliverEvents wait for this count to move.
    std::uint64_t releases_ = 0;
    std::size_t waiting_ = 0;
    std::condition_variable_any released_;

    // Last, so the session (and its delivery thread) ends before the state
    // its events touch.
    std::unique_ptr<Platform::BackgroundSession> session_;
};

}  // namespace ZorurAza
