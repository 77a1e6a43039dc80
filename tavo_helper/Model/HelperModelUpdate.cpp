#include "Platform/Async/Offload.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Session/AuthError.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HandedCapture.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Model/InfoAddresses.h"
#include "tavo_helper/Model/Passing.h"

#include <algorithm>
#include <utility>

namespace tavo_helper {

using Platform::Task;

namespace {

std::string trimmedSlashes(const std::string& text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

}  // namespace

Task<void> HelperModel::updateNotes(Press press) {
    auto self = shared_from_this();
    if (!session || !session->isSignedIn()) co_return;
    const bool pressed = press == Press::pressed;
    // An update begun under an earlier sign-in stops at its next step; this
    // sign-in's update waits for it to end, then runs its own. Two updates
    // never run at once.
    while (drawing.running && updateSignIn_ != signOuts_) {
        co_await updateEnded_->wait();
        if (!session->isSignedIn()) co_return;
    }
    if (drawing.running) {
        if (pressed) drawing.pressed = true;
        pressedSync.set(drawing.pressed);
        co_return;
    }
    const auto signIn = signOuts_;
    drawing = PressDrawing{true, pressed};
    updateSignIn_ = signIn;
    updateEnded_.emplace();
    refusedLine_.reset();
    syncing.set(true);
    pressedSync.set(pressed);
    // However this update ends (cancelled too), it is over for those who wait.
    struct Ending {
        HelperModel& model;
        ~Ending() {
            model.drawing = PressDrawing{};
            model.syncing.set(false);
            model.pressedSync.set(false);
            if (auto ended = std::exchange(model.updateEnded_, std::nullopt)) ended->resolve(true);
        }
    } ending{*this};
    if (retryUpdate) {
        retryUpdate.cancel();
        retryUpdate = {};
    }
    if (http) Platform::bestEffort("update: no keys", [this] { personKeys(); });

    std::exception_ptr failure;
    std::pair<std::int64_t, std::int64_t> counts;
    try {
        co_await refreshCaptureLanguage();
        counts = co_await runUpdate(signIn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (signIn != signOuts_) {
        // The person this update began for has gone: nothing of it is theirs
        // to see, and nothing is tried again for them.
        if (failure) Platform::logFailure("update: ended by a sign-out", failure);
        co_return;
    }
    if (!failure) {
        if (drawing.pressed) lastUpdate.set(NotesUpdate{std::chrono::system_clock::now(), counts.first, counts.second});
        updateTries = 0;
        // An item the core refused was skipped so the rest could go; its
        // explanation is this update's line until an update goes without it.
        auto refused = std::exchange(refusedLine_, std::nullopt);
        if (refused)
            problem.set(refused);
        else if (updateLine && problem.get() == updateLine)
            problem.set(std::nullopt);
        updateLine = refused;
    } else {
        auto text = userExplanation(failure, "update: stopped");
        if (text)
            problem.set(text);
        else if (updateLine && problem.get() == updateLine)
            problem.set(std::nullopt);
        updateLine = text;
        if (isRetryable(failure)) {
            const auto index = std::clamp<std::int64_t>(updateTries, 0, 4);
            ++updateTries;
            retryUpdate = start(retryLater(weak_from_this(), std::chrono::seconds(retrySchedule[index])));
        }
    }
}

Task<void> HelperModel::retryLater(std::weak_ptr<HelperModel> weak, std::chrono::seconds delay) {
    try {
        co_await Platform::sleepFor(delay);
    } catch (const Platform::Cancelled&) {
        co_return;  // a newer update started
    }
    if ((co_await Platform::currentStopToken()).stop_requested()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    self->retryUpdate = {};
    co_await self->updateNotes(Press::unpressed);
}

Task<std::pair<std::int64_t, std::int64_t>> HelperModel::runUpdate(std::uint64_t signIn) {
    auto self = shared_from_this();
    co_await connectCore(signIn);
    const std::string org = co_await organisationID();
    stopIfSignedOut(signIn);
    co_await handKeyOnce(signIn);
    if (!legacyCarried) {
        std::exception_ptr failure;
        try {
            co_await core->legacyCarry(support / "store.sqlite");
        } catch (...) {
            failure = std::current_exception();
        }
        stopIfSignedOut(signIn);
        if (failure) {
            // Tried again at the next update; the update itself goes on.
            if (auto text = userExplanation(failure, "legacy: not carried")) problem.set(text);
        } else {
            legacyCarried = true;
        }
    }
    co_await passTypedNotes(signIn);
    stopIfSignedOut(signIn);
    co_await handCaptures(org, signIn);
    const auto synced = co_await core->sync();
    stopIfSignedOut(signIn);
    noteAiWait(synced.awaitingPermission, synced.permission);
    co_await handCaptures(org, signIn);
    const auto status = co_await core->status();
    stopIfSignedOut(signIn);
    notesHere.set(status.notes);
    co_return std::make_pair(synced.pulled, synced.pushed);
}

Task<std::string> HelperModel::freshToken(std::weak_ptr<HelperModel> weak) {
    auto self = weak.lock();
    if (!self || !self->session) throw ZorurAza::AuthError::signedOut();
    auto current = self->session;
    auto ask = [current] { return current->accessToken(); };
    co_return co_await Platform::offload(std::move(ask));
}

Task<void> HelperModel::connectCore() { co_await connectCore(signOuts_); }

Task<void> HelperModel::connectCore(std::uint64_t signIn) {
    auto self = shared_from_this();
    stopIfSignedOut(signIn);
    const auto endpoint = endpointFromInfo(info_);
    if (!session || !session->isSignedIn() || !endpoint) throw ZorurAza::AuthError::signedOut();
    core->freshAccessToken = [weak = weak_from_this()] { return freshToken(weak); };

    // The core that answered "start" may have ended since; its replacement
    // must get "start" before anything else.
    const auto* running = core->process();
    if (coreStarted && (!running || !startedCore_ || running->pid() != *startedCore_)) coreStarted = false;
    if (!coreStarted) {
        co_await core->start(support, deviceID() + "-core");
        stopIfSignedOut(signIn);
        coreStarted = true;
        if (const auto* process = core->process()) startedCore_ = process->pid();
    }
    auto current = session;
    auto ask = [current] { return current->accessToken(); };
    const std::string token = co_await Platform::offload(std::move(ask));
    stopIfSignedOut(signIn);
    const auto tokens = session->tokens();
    if (!tokens) throw ZorurAza::AuthError::signedOut();
    std::optional<std::string> app;
    if (auto address = appAddressFromInfo(info_)) app = trimmedSlashes(*address);
    co_await core->session(tokens->userID, trimmedSlashes(endpoint->url), endpoint->anonKey, token, app);
    stopIfSignedOut(signIn);
}

Task<void> HelperModel::handCaptures(std::string org, std::uint64_t signIn) {
    auto self = shared_from_this();
    auto store = captures;
    auto list = [store] { return store->all(); };
    const auto rows = co_await Platform::offload(std::move(list));
    stopIfSignedOut(signIn);
    // The answers are kept a batch at a time, each batch committed while the
    // next captures go to the core; one commit runs at a time, in order.
    std::vector<HandedAnswer> pending;
    Platform::JoinHandle<void> committing;
    std::exception_ptr failure;
    try {
        for (const auto& row : rows) {
            if (row.state == ZorurAza::CaptureState::recording) continue;
            if (row.noteFilled && row.audioUploaded && row.serverWritten) continue;
            HelperCore::Handed answer;
            std::exception_ptr refused;
            try {
                answer = co_await core->capture(row, org, captures->audioURL(row));
            } catch (const HelperCore::Failure&) {
                if (isPassing(std::current_exception())) throw;
                refused = std::current_exception();
            }
            stopIfSignedOut(signIn);
            if (refused) {
                // This capture only: the others still go.
                noteRefusal(refused, "update: capture " + row.id + " not handed");
                continue;
            }
            pending.push_back({row, std::move(answer)});
            if (pending.size() < handedBatchSize) continue;
            if (committing) co_await std::exchange(committing, {}).join();
            committing = start(keepHandedBatch(store, std::exchange(pending, {}), org));
            stopIfSignedOut(signIn);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // However the pass ends (a stale sign-in too: the answers are that
    // person's notes), the answers in hand are kept before it does; the first
    // failure is the pass's, a later one is only logged.
    auto keep = [&failure](std::exception_ptr error) {
        if (!failure)
            failure = std::move(error);
        else
            Platform::logFailure("update: answers not kept", error);
    };
    if (committing) {
        try {
            co_await std::exchange(committing, {}).join();
        } catch (...) {
            keep(std::current_exception());
        }
    }
    try {
        co_await keepHandedBatch(store, std::move(pending), org);
    } catch (...) {
        keep(std::current_exception());
    }
    if (failure) std::rethrow_exception(failure);
    stopIfSignedOut(signIn);
}

void HelperModel::noteRefusal(const std::exception_ptr& failure, const std::string& label) {
    // Logged always; a "tooLarge" (or "signedOut") explanation is the person's.
    if (auto text = userExplanation(failure, label)) refusedLine_ = text;
}

void HelperModel::noteAiWait(std::int64_t waiting, std::optional<HelperCore::AiWait> why) {
    aiWait.set(waiting >= 1 ? std::optional(AiWaitState{waiting, why}) : std::nullopt);
    if (why == HelperCore::AiWait::unasked && askedFor < waiting) openAIServices();
    askedFor = waiting;
}

std::string HelperModel::captureLanguageKey() const {
    auto tokens = session ? session->tokens() : std::nullopt;
    return "capture_language" + (tokens ? tokens->userID : std::string());
}

Task<void> HelperModel::refreshCaptureLanguage() {
    auto self = shared_from_this();
    if (!session || !session->isSignedIn()) co_return;
    const auto signIn = signOuts_;
    const auto key = captureLanguageKey();
    auto current = session;
    auto ask = [current] { return current->captureLanguagePreference(); };
    std::exception_ptr failure;
    std::optional<std::string> preference;
    try {
        preference = co_await Platform::offload(std::move(ask));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Platform::logFailure("capture language: not read", failure);
        co_return;
    }
    // The answer is the person's who asked; after a sign-out it is nobody's
    // to keep, least of all under the next person's name.
    if (signIn != signOuts_ || captureLanguageKey() != key) co_return;
    defaults_->set(key, preference.value_or(""));
}

void HelperModel::stopIfSignedOut(std::uint64_t signIn) const {
    // The core's own word for it, without a sentence: the update neither
    // shows it nor schedules a retry.
    if (signIn != signOuts_) throw HelperCore::Failure("signed out meanwhile", "signedOut");
}

}  // namespace tavo_helper
