/*
 * Both functions trim the name the same way, so a name that canConnect accepts is not empty when
 * connectName returns it.
 */
#include "tavo_helper/Agents/Connect.h"

#include "Platform/Unicode/UnicodeText.h"

namespace tavo_helper {

bool canConnect(std::string_view name, const std::set<AgentScope>& scopes) {
    return !scopes.empty() && !Platform::trimWhitespaceAndNewlinesLeniently(name).empty();
}

std::string connectName(std::string_view name) { return Platform::trimWhitespaceAndNewlinesLeniently(name); }

}  // namespace tavo_helper
