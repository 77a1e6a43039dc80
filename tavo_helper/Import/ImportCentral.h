#pragma once

#include "Platform/Async/Task.h"
#include "ZorurAzaImport/SourceFolder.h"
#include "tavo_helper/Core/ImportPhase.h"
#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavo_helper {

// What the import window's model uses of the central model: the Apple Notes
// reader and the import bridge, the private-notes state and the count of
// runs. The app gives the central model's (HelperImportCentral); tests may
// give a scripted one.
class ImportCentral {
public:
    using OnPhase = std::function<void(ImportPhase)>;

    virtual ~ImportCentral() = default;

    // Apple Notes can be read on this computer at all: its reader's program
    // or its database is there.
    virtual bool appleNotesPresent() = 0;
    // Apple Notes' own database can be read (what Full Disk Access gives).
    virtual bool storeReadable() = 0;
    // The Apple Notes folders, read off the main thread.
    virtual Platform::Task<std::vector<ZorurAzaImport::SourceFolder>> readFolders() = 0;
    // Reads the private-notes state again; never fails.
    virtual Platform::Task<void> refreshPrivateNotes() = 0;
    // The core's survey of the folders (120 seconds at most).
    virtual Platform::Task<ImportSurvey> surveyFolders(std::vector<ZorurAzaImport::SourceFolder> folders) = 0;
    // One import run; `onPhase` gets each step on the main thread.
    virtual Platform::Task<ImportReport> importFolders(std::vector<ZorurAzaImport::SourceFolder> folders,
                                                       OnPhase onPhase) = 0;
    // How a set-up without a recovery phrase ended: the device-owner check's
    // answer, and the sentence for the person (none when set up, or when the
    // person chose the phrase instead).
    struct OwnerSetUp {
        enum class Owner { confirmed, refused, chosePhrase };
        Owner owner = Owner::refused;
        std::optional<std::string> problem;
        bool operator==(const OwnerSetUp&) const = default;
    };

    // Sets private notes up with a recovery phrase: none on success, else the
    // sentence for the person.
    virtual Platform::Task<std::optional<std::string>> setUpPrivateNotes(std::string phrase) = 0;
    // Sets private notes up without a phrase once the device owner confirmed.
    virtual Platform::Task<OwnerSetUp> setUpPrivateNotesWithoutPhrase() = 0;
    // The count of import runs in progress (held above zero while one runs).
    virtual void runStarted() = 0;
    virtual void runEnded() = 0;
};

}  // namespace tavo_helper
