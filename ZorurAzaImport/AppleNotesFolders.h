#pragma once

#include <set>
#include <string>

namespace ZorurAzaImport::AppleNotesFolders {

// Names of a top-level trash folder, for when the database cannot tell.
inline const std::set<std::string>& trashNames() {
    static const std::set<std::string> names{"Recently Deleted"};
    return names;
}

}  // namespace ZorurAzaImport::AppleNotesFolders
