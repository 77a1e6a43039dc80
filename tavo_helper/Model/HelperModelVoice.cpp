/*
 * Records voice notes and has them written out as text. A recording starts in beginRecording and
 * ends in stopRecording, whether the person, a silence or a failed write ends it. The stop
 * schedules afterVoiceNote, which transcribes the stored captures and then updates the notes.
 * Recorder events are posted to main_ and compared there with the active capture, so a late event
 * cannot end a newer recording.
 */
#include "Platform/Async/Offload.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Capture/CaptureStoreTrouble.h"
#include "ZorurAza/Recorder/MicrophoneSource.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HelperModel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace tavo_helper {

using Platform::Task;

namespace {

std::string joined(const std::vector<std::string>& trail) {
    std::string text;
    for (const auto& entry : trail) {
        if (!text.empty()) text += "; ";
        text += entry;
    }
    return text;
}

// The disk (or the person's quota on it) is full: the file system says so,
// or SQLite, which could not grow the store.
bool diskIsFull(const std::exception_ptr& failure) {
    return ZorurAza::captureStoreTrouble(failure, std::nullopt) == ZorurAza::CaptureStoreTrouble::diskFull;
}

constexpr const char* fullAtStartLine =
    "this computer's disk is full, so the recording could not start. make some room on it, then try again.";

}  // namespace

// Minutes are not folded into hours, and a negative length counts as zero: 65400 ms gives 65
// seconds and "1:05", 3725000 ms gives "62:05".
std::string HelperModel::recordingCutLine(const std::exception_ptr& failure, std::int64_t keptMs) {
    const bool full = diskIsFull(failure);
    const std::int64_t seconds = std::max<std::int64_t>(keptMs, 0) / 1000;
    const std::string second = std::to_string(seconds % 60);
    const std::string at = std::to_string(seconds / 60) + ":" + (second.size() < 2 ? "0" : "") + second;
    return (full ? "this computer's disk is full, so the recording stopped after " + at + "."
                 : "this computer could not write the recording, so it stopped after " + at + ".") +
           " the note keeps what you said up to there.";
}

void HelperModel::startRecording() {
    if (recorder->activeID()) return;
    voiceEnded.set(std::nullopt);
    // Set before the start is scheduled: a stopRecording that comes in between clears it, and
    // beginRecording then returns without opening the microphone.
    voiceWanted = true;
    schedule([](std::weak_ptr<HelperModel> weak) -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->beginRecording();
    }(weak_from_this()));
}

Task<void> HelperModel::beginRecording() {
    auto self = shared_from_this();
    // Linux asks no permission for the sound input: wanting is enough.
    if (!voiceWanted) co_return;
    std::exception_ptr failure;
    try {
        // Made inside the try, so that a source that cannot be opened is told to the person like
        // any other failed start.
        auto source = microphone_ ? microphone_() : ZorurAza::MicrophoneSource::make();
        // Set before the start, so that the first events already find a handler. The weak
        // reference keeps the model and its recorder from holding each other alive.
        recorder->setOnEvent([weak = weak_from_this()](const std::string& capture, ZorurAza::VoiceEvent event) {
            if (auto model = weak.lock()) model->handleVoiceEvent(capture, event);
        });
        auto id = Platform::newUuid();
        // The cast to unsigned char matters: tolower is undefined for negative values other than
        // EOF.
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
        recorder->start(std::move(source), id, std::chrono::system_clock::now(), captureLanguage(), std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A full disk gets its own line, since trying again would not help until there is room.
        if (diskIsFull(failure)) {
            logFailure("voice: not started", failure);
            problem.set(std::string(fullAtStartLine));
        } else {
            problem.set(explain(failure, "recording could not start. try again.", "voice: not started"));
        }
        co_return;
    }
    recording.set(true);
}

void HelperModel::stopRecording() {
    // Cleared before the check for an active recording, so that a start still waiting in the
    // schedule is called off as well.
    voiceWanted = false;
    if (!recorder->activeID()) return;
    // Set before the stop, so that it is false even when the stop throws.
    recording.set(false);
    try {
        recorder->stop();
    } catch (...) {
        if (auto text = userExplanation(std::current_exception(), "voice: stop")) problem.set(text);
    }
    // Scheduled after a failed stop too: the pass begins with recover, which can still close the
    // row.
    schedule([](std::weak_ptr<HelperModel> weak) -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->afterVoiceNote();
    }(weak_from_this()));
}

// Acts on a failed write and on silence, and ignores other kinds. Nothing is stopped from inside
// the recorder's callback; the work is posted and holds the capture's id.
void HelperModel::handleVoiceEvent(const std::string& capture, ZorurAza::VoiceEvent event) {
    if (event.kind == ZorurAza::VoiceEvent::Kind::writeFailed) {
        main_.post([weak = weak_from_this(), capture] {
            if (auto self = weak.lock()) self->endCutRecording(capture);
        });
        return;
    }
    if (event.kind != ZorurAza::VoiceEvent::Kind::silence) return;
    // The silence of an earlier recording must not end a newer one.
    main_.post([weak = weak_from_this(), capture] {
        // Compared when the posted work runs, not when the event came, because the recording may
        // have changed in between.
        auto self = weak.lock();
        if (self && self->recorder->activeID() == capture) self->stopRecording();
    });
}

void HelperModel::endCutRecording(const std::string& capture) {
    // Stopped already, by the person or the silence: nothing to end.
    if (recorder->activeID() != capture) return;
    // What the file holds: the stop keeps it. When the stop itself cannot
    // write the row (the disk is still full), the row stays "recording" and
    // the next pass closes it with the same audio.
    const auto keptMs = recorder->activeDurationMs();
    // Built before the stop, while the recorder still has the error and length of this recording.
    const auto line = recordingCutLine(recorder->writeError(), keptMs);
    stopRecording();
    // Set after stopRecording, which may set a problem of its own; the line about the cut must be
    // the one that stays.
    problem.set(line);
    voiceEnded.set(line);
}

// Transcription comes first so that the update can hand over captures with their text. When nobody
// is signed in the update returns at once, and the jobs are still applied.
Task<void> HelperModel::afterVoiceNote() {
    auto self = shared_from_this();
    co_await transcribePending();
    co_await updateNotes(Press::unpressed);
    applyJobs();
}

ZorurAza::CaptureLanguage HelperModel::captureLanguage() const {
    return ZorurAza::CaptureLanguage::resolve(defaults_->string(captureLanguageKey()),
                                              ZorurAza::SystemLocale::fromEnvironment(env));
}

// One pass at a time: a caller that finds one running waits for its end and starts none of its
// own.
Task<void> HelperModel::transcribePending() {
    auto self = shared_from_this();
    if (transcribing && !transcribing.isDone()) {
        auto running = transcribing;
        co_await running.join();
        co_return;
    }
    auto running = start(transcriptionPass(weak_from_this()));
    transcribing = running;
    co_await running.join();
    // Another caller may have put a newer pass here before this one resumed; a handle still
    // running must stay, or a second pass could start beside it.
    if (transcribing.isDone()) transcribing = {};
}

Task<void> HelperModel::transcriptionPass(std::weak_ptr<HelperModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    auto recorder = self->recorder;
    auto store = self->captures;
    // Comes before the list is read, so that rows left "recording" by an interrupted stop can be
    // among those written out below.
    auto recover = [recorder] { recorder->recover(); };
    std::exception_ptr failure;
    try {
        co_await Platform::offload(std::move(recover));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Platform::logFailure("voice: not recovered", failure);

    std::vector<ZorurAza::CaptureRecord> recorded;
    // Reset, or a failed recovery would be logged again as a failed read.
    failure = nullptr;
    try {
        auto read = [store] { return store->inState(ZorurAza::CaptureState::recorded); };
        recorded = co_await Platform::offload(std::move(read));
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failed read the list is empty, so the loop below does nothing.
    if (failure) Platform::logFailure("voice: captures not read", failure);

    const auto personal = self->captureLanguage();
    // A plain pointer into the model; self is held for the whole pass, so it stays valid during
    // the offloaded runs.
    auto* chain = &self->chain;
    for (const auto& row : recorded) {
        if (ZorurAza::TranscriptionChain::deviceHeardNoSpeech(row)) continue;
        // The language stored with the capture wins; the person's present one only fills a gap.
        const auto language = row.language.value_or(personal);
        // A row whose file name is unusable fails alone: the others go on.
        auto run = [chain, store, row, language] {
            return chain->run(store->transcriptionURL(row), ZorurAza::Privacy::private_, language, {});
        };
        ZorurAza::ChainResult result;
        failure = nullptr;
        try {
            result = co_await Platform::offload(std::move(run));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            Platform::logFailure("voice: " + row.id + " not written out", failure);
            // Any partial result is dropped, and the error becomes the trail, so the row is marked
            // held below with the reason.
            result = {};
            result.trail.push_back(Platform::describe(failure));
        }
        auto id = row.id;
        auto keep = [store, id, result] {
            // Both are needed: a text without the name of what wrote it is held, not marked as
            // transcribed.
            if (result.text && result.by)
                store->markTranscribed(id, *result.text, *result.by, std::nullopt);
            else
                store->markHeld(
                    id, result.trail.empty() ? "nothing on this computer can write it out" : joined(result.trail));
        };
        failure = nullptr;
        try {
            co_await Platform::offload(std::move(keep));
        } catch (...) {
            failure = std::current_exception();
        }
        // Logged for this row only; the loop goes on to the next.
        if (failure) Platform::logFailure("voice: " + row.id + " not kept", failure);
    }
}

}  // namespace tavo_helper
