#pragma once

#include "Platform/Text/Iso8601.h"
#include "tavo_helper/Core/AgentScope.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavo_helper {

// One assistant grant as the core reports it.
struct AgentGrant {
    std::string id;
    std::string name;
    std::vector<AgentScope> scopes;
    std::optional<Platform::SystemTime> lastUsedAt;
    bool privateNotes = true;

    // None unless "id" and "name" are texts. Unknown scope names are dropped;
    // "privateNotes" is true unless it is the Boolean false; "last_used_at"
    // must carry fractional seconds to be read.
    static std::optional<AgentGrant> fromJson(const nlohmann::json& object);

    bool operator==(const AgentGrant&) const = default;
};

}  // namespace tavo_helper
