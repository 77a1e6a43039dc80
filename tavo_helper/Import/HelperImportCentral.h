/*
 * Implements the import window's interface on top of the central model, so that the window's code
 * depends on the interface alone. It holds shared ownership of the model, which therefore lives at
 * least as long as this object.
 */
#pragma once

#include "tavo_helper/Import/ImportCentral.h"

#include <memory>

namespace tavo_helper {

// A forward declaration is enough, since a shared_ptr member may point to an incomplete type.
class HelperModel;

// The import window's road to the central model and its import bridge.
class HelperImportCentral : public ImportCentral {
public:
    explicit HelperImportCentral(std::shared_ptr<HelperModel> model);

    bool appleNotesPresent() override;
    bool storeReadable() override;
    Platform::Task<std::vector<ZorurAzaImport::SourceFolder>> readFolders() override;
    Platform::Task<void> refreshPrivateNotes() override;
    Platform::Task<ImportSurvey> surveyFolders(std::vector<ZorurAzaImport::SourceFolder> folders) override;
    Platform::Task<ImportReport> importFolders(std::vector<ZorurAzaImport::SourceFolder> folders,
                                               OnPhase onPhase) override;
    Platform::Task<std::optional<std::string>> setUpPrivateNotes(std::string phrase) override;
    Platform::Task<OwnerSetUp> setUpPrivateNotesWithoutPhrase() override;
    void runStarted() override;
    void runEnded() override;

private:
    std::shared_ptr<HelperModel> model_;
};

}  // namespace tavo_helper
