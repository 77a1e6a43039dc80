/*
 * Checks how AgentGrant::fromJson turns a JSON record into a grant, field by field: some bad or
 * absent fields fall back to a default, others make it return nothing.
 */
#include "tavo_helper/Core/AgentGrant.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tavo_helper;
using nlohmann::json;

TEST(AgentGrantTest, ReadsAGrantLeniently) {
    auto grant = AgentGrant::fromJson({{"id", "g1"},
                                       {"name", "Claude Code"},
                                       {"scopes", {"write", "Read", "read", "write"}},
                                       {"last_used_at", "2026-01-02T03:04:05.250Z"}});
    ASSERT_TRUE(grant);
    // Four names go in and three come out: "Read" is dropped for its capital, while the order and
    // the repeated "write" are kept.
    EXPECT_EQ(grant->scopes, (std::vector<AgentScope>{AgentScope::write, AgentScope::read, AgentScope::write}));
    EXPECT_TRUE(grant->privateNotes);  // missing reads as true
    EXPECT_EQ(grant->lastUsedAt, Platform::parseIso8601("2026-01-02T03:04:05.250Z"));

    auto other = AgentGrant::fromJson({{"id", "g2"},
                                       {"name", "n"},
                                       {"scopes", "read"},
                                       {"privateNotes", false},
                                       {"last_used_at", "2026-01-02T03:04:05Z"}});
    ASSERT_TRUE(other);
    // A bare string where an array belongs gives no scopes, and the grant still stands.
    EXPECT_TRUE(other->scopes.empty());
    EXPECT_FALSE(other->privateNotes);
    EXPECT_EQ(other->lastUsedAt, std::nullopt);  // no fraction: not read
    // A value that is not a boolean reads as true, just like a missing one.
    EXPECT_TRUE(AgentGrant::fromJson({{"id", "g3"}, {"name", "n"}, {"privateNotes", "no"}})->privateNotes);

    // Both id and name must be present, and a numeric id is refused.
    EXPECT_FALSE(AgentGrant::fromJson({{"id", "g"}}));
    EXPECT_FALSE(AgentGrant::fromJson({{"id", 1}, {"name", "n"}}));
    EXPECT_FALSE(AgentGrant::fromJson(json::array()));
    EXPECT_EQ(agentScope("organize"), AgentScope::organize);
    EXPECT_EQ(agentScope("Organize"), std::nullopt);
}
