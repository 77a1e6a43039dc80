#include "Platform/Async/Offload.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Session/AuthError.h"
#include "ZorurAza/Storage/Database.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Model/InfoAddresses.h"
#include "tavo_helper/Model/Passing.h"

#include <algorithm>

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
    if (drawing.running) {
        if (pressed) drawing.pressed = true;
        pressedSync.set(drawing.pressed);
        co_return;
    }
    drawing = PressDrawing{true, pressed};
    syncing.set(true);
    pressedSync.set(pressed);
    if (retryUpdate) {
        retryUpdate.cancel();
        retryUpdate = {};
    }
    if (http) Platform::bestEffort("update: no keys", [this] { personKeys(); });
    co_await refreshCaptureLanguage();

    std::exception_ptr failure;
    std::pair<std::int64_t, std::int64_t> counts;
    try {
        counts = co_await runUpdate();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (drawing.pressed) lastUpdate.set(NotesUpdate{std::chrono::system_clock::now(), counts.first, counts.second});
        updateTries = 0;
        if (updateLine && problem.get() == updateLine) problem.set(std::nullopt);
        updateLine.reset();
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
    drawing = PressDrawing{};
    syncing.set(false);
    pressedSync.set(false);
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

Task<std::pair<std::int64_t, std::int64_t>> HelperModel::runUpdate() {
    auto self = shared_from_this();
    co_await connectCore();
    const std::string org = co_await organisationID();
    if (!keyHanded) {
        co_await handKey();
        keyHanded = keys && keys->kept().has_value();
    }
    if (!legacyCarried) {
        std::exception_ptr failure;
        try {
            co_await core->legacyCarry(support / "store.sqlite");
            legacyCarried = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (auto text = userExplanation(failure, "legacy: not carried")) problem.set(text);
        }
    }
    co_await passTypedNotes();
    co_await handCaptures(org);
    const auto synced = co_await core->sync();
    noteAiWait(synced.awaitingPermission, synced.permission);
    co_await handCaptures(org);
    const auto status = co_await core->status();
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

Task<void> HelperModel::connectCore() {
    auto self = shared_from_this();
    const auto signOuts = signOuts_;
    const auto endpoint = endpointFromInfo(info_);
    if (!session || !session->isSignedIn() || !endpoint) throw ZorurAza::AuthError::signedOut();
    core->freshAccessToken = [weak = weak_from_this()] { return freshToken(weak); };

    // The core that answered "start" may have ended since; its replacement
    // must get "start" before anything else.
    const auto* running = core->process();
    if (coreStarted && (!running || !startedCore_ || running->pid() != *startedCore_)) coreStarted = false;
    if (!coreStarted) {
        co_await core->start(support, deviceID() + "-core");
        stopIfSignedOut(signOuts);
        coreStarted = true;
        if (const auto* process = core->process()) startedCore_ = process->pid();
    }
    auto current = session;
    auto ask = [current] { return current->accessToken(); };
    const std::string token = co_await Platform::offload(std::move(ask));
    stopIfSignedOut(signOuts);
    const auto tokens = session->tokens();
    if (!tokens) throw ZorurAza::AuthError::signedOut();
    std::optional<std::string> app;
    if (auto address = appAddressFromInfo(info_)) app = trimmedSlashes(*address);
    co_await core->session(tokens->userID, trimmedSlashes(endpoint->url), endpoint->anonKey, token, app);
}

Task<void> HelperModel::handCaptures(std::string org) {
    auto self = shared_from_this();
    auto store = captures;
    auto list = [store] { return store->all(); };
    const auto rows = co_await Platform::offload(std::move(list));
    for (const auto& row : rows) {
        if (row.state == ZorurAza::CaptureState::recording) continue;
        if (row.noteFilled && row.audioUploaded && row.serverWritten) continue;
        HelperCore::Handed answer;
        try {
            answer = co_await core->capture(row, org, captures->audioURL(row));
        } catch (const HelperCore::Failure&) {
            if (isPassing(std::current_exception())) throw;
            Platform::logFailure("update: capture " + row.id + " not handed", std::current_exception());
            continue;
        }
        // One commit for the answer's writes: the update hands many captures.
        auto write = [store, database = database_, row, answer, org] {
            database->transaction([&] {
                if (!row.noteID) store->attachNote(row.id, answer.note, org);
                if (!row.rawTranscript && answer.transcript)
                    store->markTranscribed(row.id, *answer.transcript, answer.by.value_or("cloud"), std::nullopt);
                if (!row.noteFilled && answer.filled) store->markFilled(row.id);
                if (answer.audioUploaded && !row.audioUploaded) store->markAudioUploaded(row.id);
                if (answer.serverWritten && !row.serverWritten) store->markServerWritten(row.id);
            });
        };
        co_await Platform::offload(std::move(write));
    }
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
    defaults_->set(key, preference.value_or(""));
}

void HelperModel::stopIfSignedOut(std::uint64_t signOuts) const {
    // The core's own word for it, without a sentence: the update neither
    // shows it nor schedules a retry.
    if (signOuts != signOuts_) throw HelperCore::Failure("signed out while connecting", "signedOut");
}

}  // namespace tavo_helper
