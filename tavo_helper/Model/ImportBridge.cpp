/*
 * Surveys and imports both ready the core, ask the model for the organisation's id and fetch a
 * payload through readNotes, which narrows the read to the notes the core wants and falls back on
 * reading everything. An import also enters a Run in the shared list before it reads, so that
 * saveFor can match the core's attachment requests to the run whose payload held the note. The
 * run's notes must be set before importRun starts, and the run leaves the list before endRun
 * removes its folder. Blocking reads, saves and removals go through offload.
 */
#include "tavo_helper/Model/ImportBridge.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Async/Offload.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAzaImport/ImportPayload.h"
#include "tavo_helper/Model/HelperModel.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <system_error>

namespace tavo_helper {

namespace fs = std::filesystem;
using Platform::Task;
using ZorurAzaImport::AppleNotesLibrary;

namespace {

// Working folders are named by the UUID's text as the system writes it.
std::string upperUuid() {
    // The character is taken as unsigned because toupper is undefined for negative values other
    // than EOF.
    std::string text = Platform::newUuid();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A variable that is set but empty counts as unset, so it neither limits the folders nor replaces
// the script program.
std::optional<std::string> nonEmpty(const std::map<std::string, std::string>& env, const char* name) {
    auto found = env.find(name);
    if (found == env.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// The ids of the notes a payload carries.
std::set<std::string> noteIDs(const nlohmann::json& payload) {
    // A payload without a "notes" array gives an empty set, and entries without a text id are
    // passed over. Such notes get no attachments, since saveFor finds no run for them.
    std::set<std::string> ids;
    if (!payload.contains("notes") || !payload["notes"].is_array()) return ids;
    for (const auto& note : payload["notes"])
        if (note.is_object() && note.contains("id") && note["id"].is_string())
            ids.insert(note["id"].get<std::string>());
    return ids;
}

nlohmann::json checkedObject(nlohmann::json payload) {
    // Throwing here puts a malformed result on the same path as a failed read: a targeted read
    // then falls back on the full one, and a last full read passes the failure to the caller.
    if (!payload.is_object()) throw HelperCore::Failure("the read was not an object");
    return payload;
}

Task<nlohmann::json> fullRead(std::vector<SourceFolder> folders, AppleNotesLibrary library) {
    // The closure takes over both arguments, so the work on the other thread refers to nothing in
    // this coroutine. The nullopt means no selection: every note of the folders is read.
    auto read = [folders = std::move(folders), library = std::move(library)] {
        return ZorurAzaImport::buildImportPayload(folders, library, std::nullopt);
    };
    co_return checkedObject(co_await Platform::offload(std::move(read)));
}

// Logs a read that falls back on the full read; cancellation passes on.
void noteFallback(const char* label, const std::exception_ptr& failure) {
    // An exception_ptr can't be asked for its type, so it is thrown again and sorted by the
    // handlers. Returning normally tells the caller to go on with its fallback.
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (...) {
        Platform::logFailure(label, failure);
    }
}

}  // namespace

// One import run: its working folder and the notes it may save attachments
// for. A save holds the lock shared while it writes; the end of the run takes
// it alone, so no save writes into a folder after it was removed.
struct ImportBridge::Run {
    fs::path folder;
    AppleNotesLibrary library;
    // Empty until then, so an attachment request that comes earlier is refused as not in this
    // import.
    std::set<std::string> notes;  // set once the payload is read
    std::shared_mutex lock;
    bool ended = false;  // under `lock`
};

// The runs in progress, newest last. Shared with the saver that the core
// holds, which may outlive the bridge.
struct ImportBridge::Runs {
    std::vector<std::shared_ptr<Run>> list;
};

const char* ImportBridge::purposeText(Purpose purpose) { return purpose == Purpose::survey ? "survey" : "run"; }

ImportBridge::ImportBridge(HelperModel& model) : model_(model), runs_(std::make_shared<Runs>()) {}

ImportBridge::~ImportBridge() { stop_.request_stop(); }

AppleNotesLibrary ImportBridge::appleNotesLibrary() const {
    AppleNotesLibrary library;
    library.onlyFolder = nonEmpty(model_.env, onlyFolderVariable);
    library.store = ZorurAzaImport::NoteStoreStyles{ZorurAzaImport::NoteStoreStyles::defaultPath()};
    if (auto program = nonEmpty(model_.env, osascriptVariable)) library.osascript = *program;
    // Readers made here share one stop source. A stop request can't be taken back, so a reader
    // made after it starts out already stopped.
    library.stop = stop_.get_token();
    return library;
}

bool ImportBridge::appleNotesPresent() const {
    const auto library = appleNotesLibrary();
    // The database is tried only when the program is not executable; either one is enough.
    if (::access(library.osascript.c_str(), X_OK) == 0) return true;
    return library.store && library.store->readable();
}

Task<std::shared_ptr<HelperCore>> ImportBridge::readyCore() {
    // Holds the model, and with it this bridge, through the suspensions. The core is fetched from
    // the model only after both steps are done.
    auto self = model_.shared_from_this();
    co_await self->connectCore();
    co_await self->handKeyOnce();
    co_return self->core;
}

Task<nlohmann::json> ImportBridge::readNotes(std::vector<SourceFolder> folders, std::shared_ptr<HelperCore> core,
                                             std::string org, Purpose purpose) {
    auto self = model_.shared_from_this();
    const AppleNotesLibrary library = appleNotesLibrary();

    std::vector<SourceNote> heads;
    // A handler can't contain co_await, so each failure is kept here and the fallback is awaited
    // after the try block.
    std::exception_ptr failure;
    try {
        // Copies rather than moves: the folders and the reader are needed again by the later
        // reads.
        auto read = [folders, library] {
            std::vector<SourceNote> all;
            for (const auto& folder : folders) {
                auto some = library.heads(folder);
                all.insert(all.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
            }
            return all;
        };
        heads = co_await Platform::offload(std::move(read));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        noteFallback("import read: heads not read", failure);
        co_return co_await fullRead(std::move(folders), library);
    }

    std::vector<std::string> ids;
    try {
        ids = co_await core->importWhich(org, folders, heads, purposeText(purpose));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        noteFallback("import read: not told which notes", failure);
        co_return co_await fullRead(std::move(folders), library);
    }

    // The set drops repeated ids, so the comparison counts distinct notes. With 3 heads, the
    // answer a, b, b gives 2 and leads to a targeted read; a, b, c gives 3 and leads to a full
    // one.
    std::set<std::string> wanted(ids.begin(), ids.end());
    if (wanted.size() == heads.size()) {
        // When everything is wanted there is no wider read to fall back on, so the full read
        // itself is tried a second time. The second failure goes to the caller.
        try {
            co_return co_await fullRead(folders, library);
        } catch (...) {
            failure = std::current_exception();
        }
        noteFallback("import read: full read failed once", failure);
        co_return co_await fullRead(std::move(folders), library);
    }

    try {
        auto read = [folders, library, wanted = std::move(wanted)] {
            return ZorurAzaImport::buildImportPayload(folders, library, wanted);
        };
        co_return checkedObject(co_await Platform::offload(std::move(read)));
    } catch (...) {
        failure = std::current_exception();
    }
    noteFallback("import read: targeted read failed", failure);
    co_return co_await fullRead(std::move(folders), library);
}

Task<ImportSurvey> ImportBridge::surveyFolders(std::vector<SourceFolder> folders) {
    auto self = model_.shared_from_this();
    auto core = co_await readyCore();
    const std::string org = co_await self->organisationID();
    // No Run is entered for a survey, so it gives the core no attachments to ask for.
    auto payload = co_await readNotes(std::move(folders), core, org, Purpose::survey);
    co_return co_await core->importSurvey(org, std::move(payload), surveyLimit);
}

Task<ImportReport> ImportBridge::importFolders(std::vector<SourceFolder> folders, OnPhase onPhase) {
    auto self = model_.shared_from_this();
    auto core = co_await readyCore();

    auto run = std::make_shared<Run>();
    run->library = appleNotesLibrary();
    // Only the path is chosen here. The folder comes into being with the first save, so a run
    // without attachments may never have one.
    run->folder = self->support / "Import" / upperUuid();
    runs_->list.push_back(run);
    installSaver();

    std::optional<ImportReport> report;
    std::exception_ptr failure;
    try {
        const std::string org = co_await self->organisationID();
        auto payload = co_await readNotes(std::move(folders), core, org, Purpose::run);
        // Must come before importRun, during which the core may ask for these notes' attachments.
        run->notes = noteIDs(payload);
        report = co_await core->importRun(org, std::move(payload), std::move(onPhase));
    } catch (...) {
        // Kept rather than passed on at once, so that the clean-up below, which has to be awaited,
        // happens for a failed or cancelled import too.
        failure = std::current_exception();
    }

    // This run's end clears only its own saver: another run may still be going.
    std::erase(runs_->list, run);
    if (runs_->list.empty()) {
        self->core->saveAttachments = nullptr;
    }
    // Leaving the list stops new saves from finding the run; this deals with those that had
    // already found it. The import's own failure is thrown only afterwards.
    co_await endRun(run);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*report);
}

std::size_t ImportBridge::runsInFlight() const { return runs_->list.size(); }

void ImportBridge::installSaver() {
    // saveFor gets its own copy of the list pointer, so a save under way survives the clearing of
    // this callback.
    model_.core->saveAttachments = [runs = runs_](std::string noteID) { return saveFor(runs, std::move(noteID)); };
}

Task<std::vector<std::optional<std::string>>> ImportBridge::saveFor(std::shared_ptr<Runs> runs, std::string noteID) {
    if (runs->list.empty()) throw HelperCore::Failure(noRunText);
    // The core names a note; only a run whose payload carried it answers, so
    // no call reaches notes the person did not choose.
    std::shared_ptr<Run> owner;
    // Searched from the newest run back, so a note carried by two runs is answered by the later
    // one.
    for (auto it = runs->list.rbegin(); it != runs->list.rend() && !owner; ++it)
        if ((*it)->notes.contains(noteID)) owner = *it;
    if (!owner) throw HelperCore::Failure(notInRunText);

    auto save = [owner, noteID] {
        // Shared, so several saves of one run can write at once. The check has to be made under
        // the lock: the run may have ended while this work waited for its thread.
        std::shared_lock guard(owner->lock);
        if (owner->ended) throw HelperCore::Failure(noRunText);
        // "Import", the run's folder and this call's: private, as the support folder is.
        const auto folder = owner->folder / upperUuid();
        Platform::createPrivateFolder(folder);
        const auto saved = owner->library.saveAttachments(noteID, folder);
        // One entry per result, in the same order; an attachment without a path stays as an empty
        // entry, so positions still match.
        std::vector<std::optional<std::string>> paths;
        paths.reserve(saved.size());
        for (const auto& path : saved)
            paths.push_back(path ? std::optional<std::string>(path->string()) : std::nullopt);
        return paths;
    };
    co_return co_await Platform::offload(std::move(save));
}

Task<void> ImportBridge::endRun(std::shared_ptr<Run> run) {
    auto removal = [run] {
        // Waits for saves that are already writing. Those that get the lock later see `ended` and
        // refuse before creating a folder.
        std::unique_lock guard(run->lock);
        run->ended = true;
        std::error_code error;
        // A folder that was never created is no error here. A real failure is only logged, so it
        // does not replace the import's result.
        fs::remove_all(run->folder, error);
        if (error)
            Platform::logFailure("import: working folder not removed",
                                 std::make_exception_ptr(fs::filesystem_error("remove", run->folder, error)));
    };
    co_await Platform::offload(std::move(removal));
}

}  // namespace tavo_helper
