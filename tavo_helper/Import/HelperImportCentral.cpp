/*
 * Passes the import window's requests on to the central model: surveys and runs go to its import
 * bridge, private-notes work to the model itself. Reading the folders is the one step moved to
 * another thread here. The owner check's answer is translated into the window's own enum, and the
 * start and end of a run change a counter on the model.
 */
#include "tavo_helper/Import/HelperImportCentral.h"

#include "Platform/Async/Offload.h"
#include "tavo_helper/Model/HelperModel.h"

namespace tavo_helper {

using Platform::Task;

HelperImportCentral::HelperImportCentral(std::shared_ptr<HelperModel> model) : model_(std::move(model)) {}

bool HelperImportCentral::appleNotesPresent() { return model_->importBridge.appleNotesPresent(); }

bool HelperImportCentral::storeReadable() {
    const auto library = model_->importBridge.appleNotesLibrary();
    // A library without a store counts as not readable.
    return library.store && library.store->readable();
}

Task<std::vector<ZorurAzaImport::SourceFolder>> HelperImportCentral::readFolders() {
    // The library is fetched before the offload and captured by value, so the work elsewhere does
    // not touch model_.
    auto read = [library = model_->importBridge.appleNotesLibrary()] { return library.folders(); };
    co_return co_await Platform::offload(std::move(read));
}

Task<void> HelperImportCentral::refreshPrivateNotes() { co_await model_->refreshPrivateNotes(); }

Task<ImportSurvey> HelperImportCentral::surveyFolders(std::vector<ZorurAzaImport::SourceFolder> folders) {
    co_return co_await model_->importBridge.surveyFolders(std::move(folders));
}

Task<ImportReport> HelperImportCentral::importFolders(std::vector<ZorurAzaImport::SourceFolder> folders,
                                                      OnPhase onPhase) {
    co_return co_await model_->importBridge.importFolders(std::move(folders), std::move(onPhase));
}

Task<std::optional<std::string>> HelperImportCentral::setUpPrivateNotes(std::string phrase) {
    co_return co_await model_->setUpPrivateNotes(std::move(phrase));
}

Task<ImportCentral::OwnerSetUp> HelperImportCentral::setUpPrivateNotesWithoutPhrase() {
    using Owner = OwnerSetUp::Owner;
    auto done = co_await model_->setUpPrivateNotesAsOwner();
    // Starting from refused means that an answer the switch does not name can never pass as
    // confirmed.
    Owner owner = Owner::refused;
    switch (done.owner) {
        case HelperModel::OwnerCheck::confirmed:
            owner = Owner::confirmed;
            break;
        case HelperModel::OwnerCheck::refused:
            owner = Owner::refused;
            break;
        case HelperModel::OwnerCheck::chosePhrase:
            owner = Owner::chosePhrase;
            break;
    }
    co_return OwnerSetUp{owner, std::move(done.problem)};
}

// Callers must pair this with exactly one runEnded(), or the count stays off zero.
void HelperImportCentral::runStarted() { ++model_->importsRunning; }

void HelperImportCentral::runEnded() { --model_->importsRunning; }

}  // namespace tavo_helper
