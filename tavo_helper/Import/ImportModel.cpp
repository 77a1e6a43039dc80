/*
 * Drives the import window through its stages: access check, loading, choosing, importing, then
 * stopped or done. start() decides whether folders can be read; the folder list then selects
 * everything and triggers a survey, and runImport() carries out the chosen folders with retries.
 * Long steps are coroutines on scope_ that publish their results through observable fields such as
 * stage and survey. The survey and the two watches each have one handle, which is cancelled before
 * a successor starts, and coroutines check for a stop before publishing most late results.
 */
#include "tavo_helper/Import/ImportModel.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Log/Log.h"
#include "ZorurAzaImport/LibraryError.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Import/ImportStopText.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tavo_helper {

using Platform::Task;

namespace {

// Rethrowing is the way to learn the type inside an exception_ptr; the pointer must not be null
// here.
bool isPassing(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ExplainedFailure& explained) {
        return explained.code() == "transient";
    } catch (...) {
        return false;  // only the core's own passing failures are repeated
    }
}

// Asked after a failure, this tells a cancelled step from one that really went wrong.
Task<bool> stopRequested() { co_return (co_await Platform::currentStopToken()).stop_requested(); }

}  // namespace

// Missing counts read as 0: a "reading" step with done 3 and of 12 gives "reading notes 3 of 12",
// without counts "reading notes 0 of 0". Any step not named here gets the last sentence.
std::string phaseLine(const ImportPhase& phase) {
    const auto done = std::to_string(phase.done.value_or(0));
    const auto of = std::to_string(phase.of.value_or(0));
    if (phase.step == "reading") return "reading notes " + done + " of " + of;
    if (phase.step == "uploading") return "keeping attachments " + done + " of " + of;
    if (phase.step == "writing") return "writing notes";
    return "checking every note arrived";
}

bool isAutomationRefusal(const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined, so no failure is answered first.
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ZorurAzaImport::LibraryError& error) {
        return error.refusesAutomation();
    } catch (...) {
        return false;  // only the reader's own refusal counts
    }
}

std::int64_t readableWaitingCount(const std::set<std::string>& ids, const std::vector<LockedNote>& lockedNotes) {
    // A set, so a note listed twice counts once: with ids a, b and c, and locked notes a readable,
    // a readable, b unreadable, the answer is 1.
    std::set<std::string> open;
    for (const auto& note : lockedNotes)
        if (note.readable && ids.contains(note.id)) open.insert(note.id);
    return static_cast<std::int64_t>(open.size());
}

ImportModel::ImportModel(Platform::Executor& main, ImportCentral& central, Platform::Defaults& defaults)
    : main_(main), central_(central), defaults_(defaults), scope_(main) {}

ImportModel::~ImportModel() = default;

// Keeps the order of the folder list, and drops chosen ids that no longer have a folder.
std::vector<SourceFolder> ImportModel::chosenFolders() const {
    std::vector<SourceFolder> list;
    for (const auto& folder : folders.get())
        if (chosen.get().contains(folder.id)) list.push_back(folder);
    return list;
}

// Cancelling also empties the handle, so a stopped watch reads as not watching at once, without
// waiting for its coroutine to finish.
bool ImportModel::watchingLockedNotes() const { return openWatch_ && !openWatch_.isDone(); }
bool ImportModel::watchingAccess() const { return accessWatch_ && !accessWatch_.isDone(); }

// Can be run again at any time before the folders are chosen; accessChanged() and askTask() do so.
// The stored wish to go on without access matters only while the database is unreadable.
void ImportModel::start() {
    if (!central_.appleNotesPresent()) {
        stopWatchingAccess();
        stage.set(Stage::noAppleNotes());
        return;
    }
    const bool readable = central_.storeReadable();
    const bool without = defaults_.boolean(withoutAccessKey).value_or(false);
    if (!readable && !without) {
        showPermission(Permission::fullDiskAccess, PermissionState::notAsked);
        return;
    }
    // Two cases are left: readable, which needs no watch, or unreadable by choice, where the watch
    // continues so that access given later is still noticed.
    withoutAccess.set(!readable && without);
    if (withoutAccess.get())
        watchAccess(Permission::fullDiskAccess);
    else
        stopWatchingAccess();
    // Control of Apple Notes has no state to read here before its reader
    // runs: the reader's own refusal leads to its card (see readFolders).
    loadFolders();
}

void ImportModel::showPermission(Permission permission, PermissionState state) {
    const auto& now = stage.get();
    // The waiting mark belongs to one card: it is cleared when another permission's card replaces
    // it and kept when the same card is shown again.
    if (now.is == Stage::Case::permission && now.permission != permission) waitingForSettings.set(false);
    stage.set(Stage::permissionFor(permission, state));
    watchAccess(permission);
}

ImportModel::PermissionState ImportModel::readState(Permission permission) {
    if (permission == Permission::fullDiskAccess)
        return central_.storeReadable() ? PermissionState::granted : PermissionState::notAsked;
    return PermissionState::notAsked;
}

void ImportModel::watchAccess(Permission permission) {
    accessWatch_.cancel();
    accessWatch_ = {};
    // Whether Apple Notes lets itself be controlled cannot be read without
    // running its reader, so only the database is watched.
    if (permission != Permission::fullDiskAccess) return;
    // The state is read now and handed over as the baseline, so the watch reports only a change
    // from what start() or the card has just acted on.
    accessWatch_ = scope_.spawn(accessWatchTask(permission, readState(permission)));
}

void ImportModel::stopWatchingAccess() {
    accessWatch_.cancel();
    accessWatch_ = {};
    waitingForSettings.set(false);
}

// Polls for as long as it is not cancelled; the loop has no end of its own.
Task<void> ImportModel::accessWatchTask(Permission permission, PermissionState last) {
    for (;;) {
        co_await Platform::sleepFor(accessPeriod);
        const auto now = readState(permission);
        if (now == last) continue;
        // Stored before the call so that one change is reported once. accessChanged() may cancel
        // this very task, by way of start() or stopWatchingAccess().
        last = now;
        accessChanged(now, permission);
    }
}

void ImportModel::accessChanged(PermissionState state, Permission permission) {
    waitingForSettings.set(false);
    // With access given, the stored choice is dropped; should access be lost later, start() shows
    // the card again.
    if (permission == Permission::fullDiskAccess && state == PermissionState::granted)
        defaults_.remove(withoutAccessKey);
    // What a change does depends on how far the window is. Before the choice everything starts
    // over; while choosing, the folder list and selection stay and only the survey is redone; from
    // the run onwards just the flag changes, so a run or its report is not disturbed.
    switch (stage.get().is) {
        case Stage::Case::permission:
        case Stage::Case::blocked:
        case Stage::Case::loading:
        case Stage::Case::noAppleNotes:
            start();
            break;
        case Stage::Case::choosing:
            withoutAccess.set(state != PermissionState::granted);
            if (state == PermissionState::granted) stopWatchingAccess();
            surveyChosen();
            break;
        case Stage::Case::importing:
        case Stage::Case::stopped:
        case Stage::Case::done:
            withoutAccess.set(state != PermissionState::granted);
            break;
    }
}

void ImportModel::actOnCard(Permission permission, CardAction action) {
    (void)permission;
    if (action == CardAction::openSettings) {
        // There is no settings place to open here: the card says where the
        // database goes, and the watch sees it once it reads.
        waitingForSettings.set(true);
        return;
    }
    scope_.launch(askTask());
}

Task<void> ImportModel::askTask() {
    // Asking again is running the reader again.
    if (stage.get().is == Stage::Case::permission) start();
    co_return;
}

void ImportModel::loadFolders() {
    stage.set(Stage::loading());
    // Launched separately, so the folder list does not wait for the private-notes state.
    scope_.launch([this]() -> Task<void> { co_await central_.refreshPrivateNotes(); });
    scope_.launch(readFolders());
}

Task<void> ImportModel::readFolders() {
    std::exception_ptr failure;
    try {
        auto list = co_await central_.readFolders();
        applyFolders(std::move(list));
        co_return;
    } catch (...) {
        // The failure is only kept here, because co_await is not allowed inside a catch handler;
        // the stop check and the handling follow after it. The other coroutines below do the same.
        failure = std::current_exception();
    }
    // A cancelled read is neither logged nor shown, and the stage stays as it is.
    if (co_await stopRequested()) co_return;
    Platform::log(Platform::LogLevel::error, "import: folders not read: " + describe(failure));
    if (isAutomationRefusal(failure))
        showPermission(Permission::notesAutomation, PermissionState::denied);
    else
        stage.set(Stage::blocked(foldersNotReadText));
}

void ImportModel::applyFolders(std::vector<SourceFolder> list) {
    // The ids are collected before the list is moved away. Both fields must be set before
    // surveyChosen(), which builds its list from them.
    std::set<std::string> all;
    for (const auto& folder : list)
        all.insert(folder.id);
    folders.set(std::move(list));
    chosen.set(std::move(all));
    stage.set(Stage::choosing());
    surveyChosen();
}

void ImportModel::toggleFolder(const SourceFolder& folder) {
    // Edits a copy and sets it once, so observers see one change per toggle.
    auto now = chosen.get();
    if (now.contains(folder.id))
        now.erase(folder.id);
    else
        now.insert(folder.id);
    chosen.set(std::move(now));
    surveyChosen();
}

void ImportModel::surveyChosen() {
    // The old survey is cancelled and its numbers cleared first, so figures for an earlier
    // selection do not stay on show. An empty selection ends here, as neither surveying nor
    // failed.
    surveyTask_.cancel();
    surveyTask_ = {};
    auto list = chosenFolders();
    survey.set(std::nullopt);
    surveyFailed.set(false);
    if (list.empty()) {
        surveying.set(false);
        return;
    }
    surveying.set(true);
    surveyTask_ = scope_.spawn(surveyTask(std::move(list)));
}

Task<void> ImportModel::surveyTask(std::vector<SourceFolder> list) {
    std::exception_ptr failure;
    try {
        auto answer = co_await central_.surveyFolders(std::move(list));
        // An answer can still arrive after the selection changed; without this check it would
        // overwrite the state of the newer survey.
        if (co_await stopRequested()) co_return;
        const bool before = answer.importedBefore;
        survey.set(std::move(answer));
        importedBefore.set(before);
        surveyFailed.set(false);
        surveying.set(false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    const bool cancelled = co_await stopRequested();
    // A survey replaced by the next one is no failure to tell.
    if (!cancelled) Platform::log(Platform::LogLevel::error, "import: survey not made: " + describe(failure));
    if (isAutomationRefusal(failure)) {
        surveying.set(false);
        showPermission(Permission::notesAutomation, PermissionState::denied);
        co_return;
    }
    // surveyChosen() has already reset these fields for the next survey, so a replaced one must
    // leave them alone.
    if (cancelled) co_return;
    survey.set(std::nullopt);
    surveyFailed.set(true);
    surveying.set(false);
}

void ImportModel::runImport() {
    // The selection is fixed here, so later changes to it do not affect this run or its retries.
    auto list = chosenFolders();
    openWatch_.cancel();
    openWatch_ = {};
    nowOpen.set(0);
    const auto is = stage.get().is;
    // Kept when a run follows another run, cleared when it starts from an earlier stage.
    if (is != Stage::Case::importing && is != Stage::Case::stopped && is != Stage::Case::done) bringingIn.set(false);
    stage.set(Stage::importing("reading notes"));
    scope_.launch(runTask(std::move(list)));
}

Task<void> ImportModel::runTask(std::vector<SourceFolder> list) {
    // Every co_return below is preceded by one runEnded(); a new way out must do the same, or the
    // model goes on counting a run.
    central_.runStarted();
    // The phase handler may be kept by the core's request after this model
    // went; it checks first.
    std::weak_ptr<ImportModel*> weak = alive_;
    // Named: a lambda temporary inside a co_await expression is destroyed
    // twice by this compiler.
    const OnPhase onPhase = [weak](ImportPhase phase) {
        if (auto self = weak.lock()) (*self)->stage.set(Stage::importing(phaseLine(phase)));
    };
    // The attempt number is also the index into retryDelays. With three delays, attempts 0 to 2
    // may each be followed by a wait and attempt 3 is final, four calls in all.
    for (std::size_t attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            // The list is passed as a copy, not moved, because the next attempt needs it again.
            auto report = co_await central_.importFolders(list, onPhase);
            // The stage has to be done before the watch starts, since the watch ends itself in any
            // other stage.
            stage.set(Stage::done(report));
            watchLockedNotes(report);
            central_.runEnded();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (co_await stopRequested()) {
            central_.runEnded();
            co_return;
        }
        Platform::log(Platform::LogLevel::error,
                      "import: run stopped (attempt " + std::to_string(attempt + 1) + "): " + describe(failure));
        if (isAutomationRefusal(failure)) {
            showPermission(Permission::notesAutomation, PermissionState::denied);
            central_.runEnded();
            co_return;
        }
        // Only passing failures are repeated. The second test also keeps the index used for the
        // wait below within retryDelays.
        if (!isPassing(failure) || attempt >= std::size(retryDelays)) {
            stage.set(Stage::stopped(importStopText(failure)));
            central_.runEnded();
            co_return;
        }
        stage.set(Stage::importing(waitingText));
        bool interrupted = false;
        try {
            co_await Platform::sleepFor(retryDelays[attempt]);
        } catch (const Platform::Cancelled&) {
            // Noted as a flag because the stop check needs co_await. An interruption without a
            // stop request simply goes on to the next attempt.
            interrupted = true;
        }
        if (interrupted && co_await stopRequested()) {
            central_.runEnded();
            co_return;
        }
    }
}

void ImportModel::watchLockedNotes(const ImportReport& report) {
    openWatch_.cancel();
    openWatch_ = {};
    nowOpen.set(0);
    std::set<std::string> ids;
    std::set<std::string> paths;
    for (const auto& waiting : report.waiting) {
        // Without a source id an entry cannot be matched against the survey's locked notes.
        if (!waiting.sourceID) continue;
        ids.insert(*waiting.sourceID);
        paths.insert(waiting.folder);
    }
    if (ids.empty()) return;
    std::vector<SourceFolder> watched;
    // Narrows the repeated surveys to chosen folders whose path appears among the waiting entries.
    // chosenFolders() returns a fresh list, so moving out of it leaves the model's folders intact.
    for (auto& folder : chosenFolders())
        if (paths.contains(folder.path)) watched.push_back(std::move(folder));
    if (watched.empty()) return;
    openWatch_ = scope_.spawn(lockedWatch(std::move(ids), std::move(watched)));
}

// Surveys the watched folders after each pause until the time limit, a stop, or a stage other than
// done, and publishes how many of the waiting notes can now be read.
Task<void> ImportModel::lockedWatch(std::set<std::string> ids, std::vector<SourceFolder> watched) {
    const auto deadline = main_.now() + watchLimit;
    std::optional<std::int64_t> written;
    while (main_.now() < deadline) {
        try {
            co_await Platform::sleepFor(watchPeriod);
        } catch (const Platform::Cancelled&) {
            co_return;
        }
        if (co_await stopRequested() || stage.get().is != Stage::Case::done) co_return;
        std::exception_ptr failure;
        try {
            const auto answer = co_await central_.surveyFolders(watched);
            const auto count = readableWaitingCount(ids, answer.lockedNotes);
            // The log gets a line only when the number changes. written starts empty, so the first
            // count is logged even when it is 0.
            if (!written || count != *written)
                Platform::log(Platform::LogLevel::info, "import watch: " + std::to_string(count) + " of " +
                                                            std::to_string(ids.size()) +
                                                            " waiting locked notes readable");
            if (co_await stopRequested()) co_return;
            nowOpen.set(count);
            written = count;
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed count does not end the watch: nowOpen keeps its last value and the next round
        // tries again.
        if (failure) {
            if (co_await stopRequested()) co_return;
            Platform::log(Platform::LogLevel::error, "import watch: the count failed: " + describe(failure));
        }
    }
}

Task<void> ImportModel::setUpPrivateNotes(std::string phrase, std::string again) {
    // The two entries must match exactly; otherwise the central model is not asked at all.
    if (phrase != again) {
        privateProblem.set(std::string(phrasesDifferText));
        co_return;
    }
    // Success gives no text, which also clears the problem left by an earlier try.
    privateProblem.set(co_await central_.setUpPrivateNotes(std::move(phrase)));
}

Task<void> ImportModel::setUpPrivateNotesWithoutPhrase() {
    auto done = co_await central_.setUpPrivateNotesWithoutPhrase();
    // Chosen over the password, the phrase is no longer an extra, and a line
    // about the password would point back to the road just left.
    phraseOnly.set(done.owner == ImportCentral::OwnerSetUp::Owner::chosePhrase);
    privateProblem.set(std::move(done.problem));
}

}  // namespace tavo_helper
