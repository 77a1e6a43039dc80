/*
 * Tries the known bundle identifiers in order and stops at the first for which the workspace finds
 * an application.
 */
#include "tavo_helper/Agents/OrvelOffer.h"

#include "ZorurAza/AgentGrant/OrvelGrant.h"

#include <string>

namespace tavo_helper {

bool orvelInstalled(Platform::Workspace& workspace) {
    for (auto id : ZorurAza::OrvelGrant::bundleIDs)
        if (workspace.application(std::string(id))) return true;
    return false;
}

}  // namespace tavo_helper
