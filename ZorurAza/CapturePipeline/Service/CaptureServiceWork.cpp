#include "ZorurAza/CapturePipeline/Service/CaptureService.h"

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/CapturePipeline/Service/RunOnce.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Session/Session.h"

#include <exception>
#include <thread>

namespace ZorurAza {

// One run of cycles; its callers wait for `ended`.
struct CaptureService::WorkTask {
    bool ended = false;
};

void CaptureService::process() {
    std::unique_lock lock(workLock_);
    if (working_) {
        again_ = true;
        const auto task = working_;
        ++joined_;
        workEnded_.wait(lock, [&] { return task->ended; });
        --joined_;
        return;
    }
    const auto task = std::make_shared<WorkTask>();
    working_ = task;
    lock.unlock();

    // The caller that starts the task runs it; callers that join wait for
    // its end, including the cycles they asked for.
    auto finish = [&] {
        task->ended = true;
        working_.reset();
        workEnded_.notify_all();
    };
    try {
        for (;;) {
            held([this] { pump(); });
            lock.lock();
            if (!again_) break;
            again_ = false;
            lock.unlock();
        }
    } catch (...) {
        // Nothing in a cycle is meant to fail; the waiters are let go first.
        if (!lock.owns_lock()) lock.lock();
        finish();
        throw;
    }
    finish();
}

std::size_t CaptureService::joinedCallers() const {
    std::lock_guard guard(workLock_);
    return joined_;
}

void CaptureService::held(const std::function<void()>& body) {
    const auto activity = expiringActivity();
    if (!activity) {
        body();
        return;
    }
    struct Shared {
        RunOnce once;
        std::mutex lock;
        std::condition_variable resumed;
        std::optional<bool> ranInside;
        std::exception_ptr failure;
    };
    auto shared = std::make_shared<Shared>();
    auto work = std::make_shared<std::function<void()>>(body);
    activity("notes.transcribe", [shared, work](bool expired) {
        if (!shared->once.take()) return;
        bool ran = false;
        if (!expired) {
            // The activity lasts as long as the body: the host's thread waits
            // here for it.
            std::thread runner([&] {
                try {
                    (*work)();
                } catch (...) {
                    shared->failure = std::current_exception();  // rethrown by the cycle
                }
            });
            runner.join();
            ran = true;
        }
        std::lock_guard guard(shared->lock);
        shared->ranInside = ran;
        shared->resumed.notify_all();
    });
    bool ranInside = false;
    {
        std::unique_lock lock(shared->lock);
        shared->resumed.wait(lock, [&] { return shared->ranInside.has_value(); });
        ranInside = *shared->ranInside;
    }
    if (shared->failure) std::rethrow_exception(shared->failure);
    if (!ranInside) body();
}

void CaptureService::materializeQuietly() {
    Platform::bestEffort("capture materialize", [&] {
        if (const auto org = notes_->meta("org")) notes_->materialize(*org);
    });
}

bool CaptureService::oweSyncFirst() {
    std::vector<CaptureRecord> recorded;
    Platform::bestEffort("recorded captures read", [&] { recorded = captures_->inState(CaptureState::recorded); });
    for (const auto& capture : recorded) {
        if (capture.attempts > 0 || capture.noteCreated || capture.audioUploaded) return true;
        std::optional<std::string> begun;
        Platform::bestEffort("transcription mark read",
                             [&] { begun = captures_->meta("transcription_begun:" + capture.id); });
        if (begun) return true;
    }
    return false;
}

void CaptureService::pump() {
    Platform::bestEffort("capture recovery", [&] { recorder_->recover(); });
    materializeQuietly();
    // What a transcription left half done (or a capture whose audio went up)
    // reaches the server before it is transcribed again.
    if (oweSyncFirst()) syncAndReport();
    transcribePending();
    const auto outcome = syncAndReport();
    if (!outcome || outcome->audioUploaded <= 0) return;
    // The cloud leg can transcribe a capture only once its audio is there.
    bool recordedLeft = false;
    Platform::bestEffort("recorded captures read",
                         [&] { recordedLeft = !captures_->inState(CaptureState::recorded).empty(); });
    if (!recordedLeft) return;
    transcribePending();
    syncAndReport();
}

std::optional<HandoffJobs::Report> CaptureService::handOff() {
    const auto handoff = this->handoff();
    if (!handoff || !session_ || !session_->isSignedIn()) return std::nullopt;
    Platform::bestEffort("capture recovery", [&] { recorder_->recover(); });
    materializeQuietly();

    std::optional<std::string> token;
    try {
        token = session_->accessToken();
    } catch (const AuthError& error) {
        if (error.kind() == AuthError::Case::signedOut) return std::nullopt;
        Platform::logFailure("hand-off token", std::current_exception());
    } catch (const std::exception&) {
        Platform::logFailure("hand-off token", std::current_exception());
    }
    if (!token) {
        // Offline or refused: the cached token still carries what it can;
        // the server answers for it when it has expired.
        const auto tokens = session_->tokens();
        if (!tokens) return std::nullopt;
        token = tokens->access;
    }
    return handoff->handOff(*token);
}

}  // namespace ZorurAza
