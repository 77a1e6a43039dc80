#pragma once

#include "Platform/Desktop/Workspace.h"
#include "tavo_helper/Core/AgentScope.h"

#include <set>

namespace tavo_helper {

// What the offer to connect `orvel` starts with: every scope on.
inline const std::set<AgentScope> orvelScopes = {allAgentScopes.begin(), allAgentScopes.end()};

// Whether the assistant app `orvel` is installed: a desktop file for its
// release or its debug identifier, in that order.
bool orvelInstalled(Platform::Workspace& workspace);

}  // namespace tavo_helper
