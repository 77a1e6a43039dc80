#pragma once

#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "ZorurAzaImport/SourceFolder.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ZorurAzaImport {

// The Apple Notes payload handed to the core process: "folders", "notes",
// "trashed" (null when the trash could not be listed) and "unfiled".
// Without `wanted` every note is read whole; with it, the heads of every
// note and the text of the wanted ones only. Throws what the reader throws;
// slow, so never on the main thread.
nlohmann::json buildImportPayload(const std::vector<SourceFolder>& folders, const AppleNotesLibrary& library,
                                  const std::optional<std::set<std::string>>& wanted);

// One folder as the payload and the core's requests carry it.
nlohmann::json folderObject(const SourceFolder& folder);

}  // namespace ZorurAzaImport
