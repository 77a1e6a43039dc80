#pragma once

#include "tavo_helper/Core/AgentScope.h"

#include <set>
#include <string>
#include <string_view>

namespace tavo_helper {

// What the connect form starts with: no name, read and search on.
inline const std::set<AgentScope> connectScopes = {AgentScope::read, AgentScope::search};

// The connect form may connect: a name that is more than white space and
// line breaks, and at least one scope.
bool canConnect(std::string_view name, const std::set<AgentScope>& scopes);

// The name as it is sent and shown: without white space and line breaks at
// either end.
std::string connectName(std::string_view name);

}  // namespace tavo_helper
