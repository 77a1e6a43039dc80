#include "tavo_helper/Agents/Connect.h"

#include "tavo_helper/Model/Trimmed.h"

namespace tavo_helper {

bool canConnect(std::string_view name, const std::set<AgentScope>& scopes) {
    return !scopes.empty() && !trimmed(name).empty();
}

std::string connectName(std::string_view name) { return trimmed(name); }

}  // namespace tavo_helper
