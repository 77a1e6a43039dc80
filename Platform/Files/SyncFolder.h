#pragma once

#include <filesystem>

namespace Platform {

// Makes the names in `folder` durable (a file created, renamed or removed in
// it): until its folder is synced a power loss may undo such a change, however
// often the file itself was synced. Throws std::system_error ("cannot flush
// <folder>") with the error of the open or of the sync.
void syncFolder(const std::filesystem::path& folder);

}  // namespace Platform
