#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tavo_helper {

// What an assistant grant allows, in the order every scope list is sent.
enum class AgentScope { read, search, write, organize };

inline constexpr std::array<AgentScope, 4> allAgentScopes = {AgentScope::read, AgentScope::search, AgentScope::write,
                                                             AgentScope::organize};

inline std::string_view rawText(AgentScope scope) {
    switch (scope) {
        case AgentScope::read:
            return "read";
        case AgentScope::search:
            return "search";
        case AgentScope::write:
            return "write";
        case AgentScope::organize:
            return "organize";
    }
    return "read";
}

// Exact, case-sensitive match only.
inline std::optional<AgentScope> agentScope(std::string_view raw) {
    for (auto scope : allAgentScopes)
        if (rawText(scope) == raw) return scope;
    return std::nullopt;
}

}  // namespace tavo_helper
