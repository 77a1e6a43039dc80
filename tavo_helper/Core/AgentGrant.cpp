/*
 * Builds a grant from one JSON object, refusing it without a textual id and name, while another
 * member that is absent or of the wrong type leaves its field at the default.
 */
#include "tavo_helper/Core/AgentGrant.h"

#include <nlohmann/json.hpp>

namespace tavo_helper {

std::optional<AgentGrant> AgentGrant::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = object.find("id");
    auto name = object.find("name");
    if (id == object.end() || !id->is_string() || name == object.end() || !name->is_string()) return std::nullopt;
    AgentGrant grant;
    grant.id = id->get<std::string>();
    grant.name = name->get<std::string>();
    if (auto scopes = object.find("scopes"); scopes != object.end() && scopes->is_array()) {
        // One item that is not a text empties the whole list: ["read", 5] gives no scopes.
        // Checking first also keeps the get below from throwing halfway through.
        bool allTexts = true;
        for (const auto& item : *scopes)
            allTexts = allTexts && item.is_string();
        // Order and repeats are kept as they came.
        if (allTexts)
            for (const auto& item : *scopes)
                if (auto scope = agentScope(item.get<std::string>())) grant.scopes.push_back(*scope);
    }
    if (auto privateNotes = object.find("privateNotes"); privateNotes != object.end() && privateNotes->is_boolean())
        grant.privateNotes = privateNotes->get<bool>();
    if (auto used = object.find("last_used_at"); used != object.end() && used->is_string())
        grant.lastUsedAt = Platform::parseIso8601(used->get<std::string>(), Platform::FractionalSeconds::required);
    return grant;
}

}  // namespace tavo_helper
