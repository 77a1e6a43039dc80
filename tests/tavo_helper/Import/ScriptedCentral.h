/*
 * Lets a test play the central model step by step and look at what the import model asked of it.
 * Surveys and runs are recorded with their folders and then wait on a Completion, so they stay
 * pending until the test settles that entry's answer. The other calls answer at once from public
 * fields the test sets beforehand, and most of them leave a count. The object must outlive pending
 * tasks, since their coroutines use its entries.
 */
#pragma once

#include "Platform/Async/Completion.h"
#include "tavo_helper/Import/ImportCentral.h"

#include <deque>
#include <exception>
#include <memory>
#include <vector>

namespace TestSupport {

// The central model as the import model sees it, answered by the test: each
// survey and run waits for the test to settle it.
class ScriptedCentral : public tavo_helper::ImportCentral {
public:
    // Entries are held by unique_ptr because the waiting coroutine keeps a reference to its own; a
    // growing vector then moves the pointers, not the entries.
    struct Survey {
        std::vector<ZorurAzaImport::SourceFolder> folders;
        Platform::Completion<tavo_helper::ImportSurvey> answer;
    };
    struct Run {
        std::vector<ZorurAzaImport::SourceFolder> folders;
        // Kept so that the test can report phases itself while the run is pending.
        OnPhase onPhase;
        Platform::Completion<tavo_helper::ImportReport> answer;
    };

    bool appleNotesPresent() override { return present; }
    bool storeReadable() override { return readable; }
    Platform::Task<std::vector<ZorurAzaImport::SourceFolder>> readFolders() override {
        ++folderReads;
        // The read is counted before it fails, so failed attempts show in folderReads too.
        if (foldersFailure) std::rethrow_exception(foldersFailure);
        co_return folderList;
    }
    Platform::Task<void> refreshPrivateNotes() override {
        ++refreshes;
        co_return;
    }
    Platform::Task<tavo_helper::ImportSurvey> surveyFolders(
        std::vector<ZorurAzaImport::SourceFolder> folders) override {
        auto& survey = *surveys.emplace_back(std::make_unique<Survey>(Survey{std::move(folders), {}}));
        co_return co_await survey.answer.wait();
    }
    Platform::Task<tavo_helper::ImportReport> importFolders(std::vector<ZorurAzaImport::SourceFolder> folders,
                                                            OnPhase onPhase) override {
        auto& run = *runs.emplace_back(std::make_unique<Run>(Run{std::move(folders), std::move(onPhase), {}}));
        co_return co_await run.answer.wait();
    }
    Platform::Task<std::optional<std::string>> setUpPrivateNotes(std::string phrase) override {
        // The phrase is recorded whether or not it is accepted. 11 characters return the message;
        // 12 return nullopt, which means accepted.
        phrases.push_back(phrase);
        co_return phrase.size() < 12 ? std::optional<std::string>("use at least 12 characters.") : std::nullopt;
    }
    Platform::Task<OwnerSetUp> setUpPrivateNotesWithoutPhrase() override {
        ++ownerSetUps;
        co_return ownerSetUp;
    }
    void runStarted() override { ++running; }
    void runEnded() override { --running; }

    bool present = true;
    bool readable = true;
    std::vector<ZorurAzaImport::SourceFolder> folderList;
    std::exception_ptr foldersFailure;
    // running goes up and down with the runs, so it is back at 0 when every start has had its end.
    int folderReads = 0, refreshes = 0, running = 0;
    std::vector<std::unique_ptr<Survey>> surveys;
    std::vector<std::unique_ptr<Run>> runs;
    std::vector<std::string> phrases;
    // What the next set-up without a phrase answers.
    OwnerSetUp ownerSetUp;
    int ownerSetUps = 0;
};

}  // namespace TestSupport
