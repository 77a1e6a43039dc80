#pragma once

#include "Platform/Async/Task.h"
#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Core/ImportPhase.h"
#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tavo_helper {

class HelperModel;

// The central model's road between the Apple Notes reader and the core's
// import requests: it readies the core, reads only what the core says it
// needs, runs the survey and the import, and while a run lasts answers the
// core's requests for a note's attachments from a working folder that goes
// with the run.
//
// Main thread only, like the model that owns it; every read of Apple Notes
// runs on a worker thread. A script still running when the bridge goes is
// stopped.
class ImportBridge {
public:
    using Json = nlohmann::json;
    using OnPhase = std::function<void(ImportPhase)>;

    // Why Apple Notes is read; the core is told with "import.which".
    enum class Purpose { survey, run };
    static const char* purposeText(Purpose purpose);

    // The survey's time limit, in seconds.
    static constexpr std::uint64_t surveyLimit = 120;
    // Limits the folder list to the folders of this name.
    static constexpr const char* onlyFolderVariable = "NOTES_IMPORT_ONLY_FOLDER";
    // The program that answers osascript's command line (Linux has none of
    // its own); /usr/bin/osascript when unset.
    static constexpr const char* osascriptVariable = "TAVO_OSASCRIPT";
    // The refusal of an attachment call that no run can answer.
    static constexpr const char* noRunText = "no import is running";
    static constexpr const char* notInRunText = "that note is not in this import";

    explicit ImportBridge(HelperModel& model);
    ~ImportBridge();
    ImportBridge(const ImportBridge&) = delete;
    ImportBridge& operator=(const ImportBridge&) = delete;

    // A fresh Apple Notes reader for the model's environment.
    ZorurAzaImport::AppleNotesLibrary appleNotesLibrary() const;
    // Whether this computer can be read at all: the reader's program is there
    // or Apple Notes' database can be read.
    bool appleNotesPresent() const;

    // Connects the core and hands it the private-notes key once per sign-in.
    Platform::Task<std::shared_ptr<HelperCore>> readyCore();
    // The Apple Notes payload of `folders`, reading bodies only for the notes
    // the core names; throws the last read's failure.
    Platform::Task<Json> readNotes(std::vector<SourceFolder> folders, std::shared_ptr<HelperCore> core, std::string org,
                                   Purpose purpose);
    Platform::Task<ImportSurvey> surveyFolders(std::vector<SourceFolder> folders);
    // Runs the import; `onPhase` is called on the main thread for each
    // progress step.
    Platform::Task<ImportReport> importFolders(std::vector<SourceFolder> folders, OnPhase onPhase);

    // Kills every running script and refuses new ones: for the app's quit,
    // so that a hung Apple Notes does not hold up the windows' tasks.
    void stopReading() { stop_.request_stop(); }

    // Runs in progress (for tests).
    std::size_t runsInFlight() const;

private:
    struct Run;
    struct Runs;

    void installSaver();
    static Platform::Task<std::vector<std::optional<std::string>>> saveFor(std::shared_ptr<Runs> runs,
                                                                           std::string noteID);
    static Platform::Task<void> endRun(std::shared_ptr<Run> run);

    HelperModel& model_;
    std::shared_ptr<Runs> runs_;
    std::stop_source stop_;  // asked when the bridge goes: running scripts are killed
};

}  // namespace tavo_helper
