#pragma once

#include "Platform/BackgroundSession/BackgroundSession.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

// The Linux background session: there is no system service that uploads for
// an app while it is gone and starts it again with the results, so the
// tasks run inside this process, on one thread driving libcurl's multi
// interface, and end with the process (and with this object) without a
// report. Each body streams from its file in small reads, so memory stays
// flat whatever the file's size. Requests and tokens live only in memory.
//
// The session's events are delivered on that thread. It reports the end of
// its events each time its last running task has been delivered.
class CurlBackgroundSession final : public BackgroundSession {
public:
    CurlBackgroundSession(BackgroundSessionConfiguration configuration, BackgroundSessionDelegate& delegate);
    // Stops the thread; running tasks end unreported.
    ~CurlBackgroundSession() override;
    CurlBackgroundSession(const CurlBackgroundSession&) = delete;
    CurlBackgroundSession& operator=(const CurlBackgroundSession&) = delete;

    static BackgroundSessionMaker maker();

    const BackgroundSessionConfiguration& configuration() const { return configuration_; }

    std::vector<BackgroundTask> allTasks() override;
    std::int64_t upload(const HttpRequest& request, const std::filesystem::path& file,
                        std::optional<std::string> description) override;
    void cancel(std::int64_t task) override;

private:
    struct Task;
    struct Multi;

    void run(std::stop_token stop);
    // Adds the new tasks to the transfer and ends the cancelled ones.
    void takeCommands();
    // Adds queued tasks to the transfer while fewer than six run.
    void startWaiting();
    void finish(Task& task, std::optional<std::int64_t> status, std::exception_ptr error);

    BackgroundSessionConfiguration configuration_;
    BackgroundSessionDelegate& delegate_;
    std::unique_ptr<Multi> multi_;

    // Guards the task table and the command lists.
    std::mutex lock_;
    std::int64_t nextIdentifier_ = 1;
    std::map<std::int64_t, std::unique_ptr<Task>> tasks_;
    std::vector<std::int64_t> toStart_;
    std::vector<std::int64_t> toCancel_;

    // Touched by the worker thread alone.
    std::deque<std::int64_t> waiting_;
    int running_ = 0;

    // Last, so it stops before anything it uses goes.
    std::jthread worker_;
};

}  // namespace Platform
