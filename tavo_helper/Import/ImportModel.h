#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Defaults/Defaults.h"
#include "ZorurAzaImport/SourceFolder.h"
#include "tavo_helper/Core/ImportPhase.h"
#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"
#include "tavo_helper/Import/ImportCentral.h"
#include "tavo_helper/Permissions/Permission.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavo_helper {

using ZorurAzaImport::SourceFolder;

// The model behind the import window: it decides what the window shows
// first, reads the Apple Notes folders, keeps the person's choice, surveys
// the chosen folders after every change, runs the import (repeating it while
// the core's failure is a passing one), turns progress into phase lines, and
// after a run watches the locked notes left in Apple Notes for 15 minutes.
//
// Main thread only; its tasks end with it.
class ImportModel {
public:
    using OnPhase = ImportCentral::OnPhase;
    // What must be allowed before the import can go on: the helper's own
    // permissions, of which the import asks only two. On Linux, Full Disk
    // Access is whether Apple Notes' database reads, and control of Apple
    // Notes whether its reader runs without refusing.
    using Permission = tavo_helper::Permission;
    using PermissionState = tavo_helper::PermissionState;
    // The action of a permission card.
    enum class CardAction { openSettings, ask };

    struct Stage {
        enum class Case { permission, blocked, importing, stopped, done, loading, choosing, noAppleNotes };
        Case is = Case::loading;
        Permission permission = Permission::fullDiskAccess;  // permission
        PermissionState state = PermissionState::notAsked;   // permission
        std::string text;                                    // blocked, importing, stopped
        std::optional<ImportReport> report;                  // done

        static Stage permissionFor(Permission p, PermissionState s) { return {Case::permission, p, s, {}, {}}; }
        static Stage blocked(std::string text) { return {Case::blocked, {}, {}, std::move(text), {}}; }
        static Stage importing(std::string line) { return {Case::importing, {}, {}, std::move(line), {}}; }
        static Stage stopped(std::string text) { return {Case::stopped, {}, {}, std::move(text), {}}; }
        static Stage done(ImportReport report) { return {Case::done, {}, {}, {}, std::move(report)}; }
        static Stage loading() { return {}; }
        static Stage choosing() { return {Case::choosing, {}, {}, {}, {}}; }
        static Stage noAppleNotes() { return {Case::noAppleNotes, {}, {}, {}, {}}; }
        bool operator==(const Stage&) const = default;
    };

    static constexpr std::chrono::seconds retryDelays[] = {std::chrono::seconds(5), std::chrono::seconds(15),
                                                           std::chrono::seconds(30), std::chrono::seconds(60),
                                                           std::chrono::seconds(120)};
    static constexpr std::chrono::seconds watchPeriod{5};
    static constexpr std::chrono::seconds watchLimit{900};
    static constexpr std::chrono::seconds accessPeriod{1};
    static constexpr const char* withoutAccessKey = "importWithoutFullDiskAccess";

    static constexpr const char* foldersNotReadText =
        "tavo helper could not read your Apple Notes folders. Apple Notes is not changed; try again in a moment.";
    static constexpr const char* waitingText =
        "waiting for the connection to tavo, then going on where it stopped. nothing is lost.";
    static constexpr const char* phrasesDifferText = "the two phrases are not the same.";
    // The recovery phrase's fields: an extra beside the password, or the way
    // to set up once the person chose it over the password.
    static constexpr const char* recoveryOptionalText = "also set a recovery phrase (optional)";
    static constexpr const char* recoveryOnlyText = "set a recovery phrase";
    // Linux: neither Apple Notes' reader nor its database is on this computer.
    static constexpr const char* noAppleNotesText =
        "there is no Apple Notes on this computer to import from. open tavo helper on the Mac that keeps your "
        "notes; they reach this computer through tavo.";

    ImportModel(Platform::Executor& main, ImportCentral& central, Platform::Defaults& defaults);
    ~ImportModel();
    ImportModel(const ImportModel&) = delete;
    ImportModel& operator=(const ImportModel&) = delete;

    // Published state.
    Platform::Observable<bool> bringingIn{false};
    Platform::Observable<std::int64_t> nowOpen{0};
    Platform::Observable<Stage> stage;
    Platform::Observable<std::vector<SourceFolder>> folders;
    Platform::Observable<std::set<std::string>> chosen;
    Platform::Observable<std::optional<ImportSurvey>> survey;
    Platform::Observable<bool> importedBefore{false};
    Platform::Observable<bool> surveying{false};
    Platform::Observable<bool> surveyFailed{false};
    Platform::Observable<bool> withoutAccess{false};
    Platform::Observable<bool> waitingForSettings{false};
    Platform::Observable<std::optional<std::string>> privateProblem;
    // The person chose the recovery phrase in the password window: it is the
    // way to set up now, not an extra.
    Platform::Observable<bool> phraseOnly{false};

    void start();
    void actOnCard(Permission permission, CardAction action);
    void loadFolders();
    void toggleFolder(const SourceFolder& folder);
    void surveyChosen();
    void runImport();
    Platform::Task<void> setUpPrivateNotes(std::string phrase, std::string again);
    // Asks the device owner, then sets private notes up without a phrase.
    Platform::Task<void> setUpPrivateNotesWithoutPhrase();
    // The label of the recovery phrase's fields.
    std::string recoveryLabel() const { return phraseOnly.get() ? recoveryOnlyText : recoveryOptionalText; }
    std::vector<SourceFolder> chosenFolders() const;

    // For tests: whether the watches run.
    bool watchingLockedNotes() const;
    bool watchingAccess() const;

private:
    void showPermission(Permission permission, PermissionState state);
    void watchAccess(Permission permission);
    void stopWatchingAccess();
    void accessChanged(PermissionState state, Permission permission);
    void applyFolders(std::vector<SourceFolder> list);
    void watchLockedNotes(const ImportReport& report);
    PermissionState readState(Permission permission);

    Platform::Task<void> readFolders();
    Platform::Task<void> surveyTask(std::vector<SourceFolder> list);
    Platform::Task<void> runTask(std::vector<SourceFolder> list);
    Platform::Task<void> lockedWatch(std::set<std::string> ids, std::vector<SourceFolder> watched);
    Platform::Task<void> accessWatchTask(Permission permission, PermissionState last);
    Platform::Task<void> askTask();

    Platform::Executor& main_;
    ImportCentral& central_;
    Platform::Defaults& defaults_;
    Platform::JoinHandle<void> openWatch_;
    Platform::JoinHandle<void> surveyTask_;
    Platform::JoinHandle<void> accessWatch_;
    std::shared_ptr<ImportModel*> alive_ = std::make_shared<ImportModel*>(this);
    // Last, so it goes first: the tasks end before what they use.
    Platform::TaskScope scope_;
};

// The line shown for a step of the run.
std::string phaseLine(const ImportPhase& phase);
// Apple Notes refused to be controlled.
bool isAutomationRefusal(const std::exception_ptr& failure);
// How many of the locked notes named in `ids` the survey reports readable.
std::int64_t readableWaitingCount(const std::set<std::string>& ids, const std::vector<LockedNote>& lockedNotes);

}  // namespace tavo_helper
