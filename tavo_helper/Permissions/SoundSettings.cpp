/*
 * Tries the known desktop-file ids in their order and gives the first application the workspace
 * finds.
 */
#include "tavo_helper/Permissions/SoundSettings.h"

namespace tavo_helper {

std::optional<std::filesystem::path> findSoundSettings(Platform::Workspace& workspace) {
    for (const char* id : soundSettingsIDs)
        if (auto found = workspace.application(id)) return found;
    return std::nullopt;
}

}  // namespace tavo_helper
