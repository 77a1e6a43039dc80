#pragma once

#include "Platform/Text/Iso8601.h"
#include "tavo_helper/Core/AgentGrant.h"

#include <string>
#include <string_view>

namespace tavo_helper {

// The one line under a grant's name: its scopes, whether it reaches private
// notes and when it was last used, e.g. "Read and write · private notes left
// out · last used 5 minutes ago".
std::string summary(const AgentGrant& grant, Platform::SystemTime now);

// "just now", "N minutes ago", "N hours ago", "N days ago", or from 30 days
// on "on " and the date spelt out.
std::string lastUsedText(Platform::SystemTime lastUsed, Platform::SystemTime now);

// The date with its day, its month spelt out in full and its year, in the
// order and calendar of `locale` and in `zone` (empty: the current ones).
std::string longDate(Platform::SystemTime time, std::string_view locale = {}, std::string_view zone = {});

}  // namespace tavo_helper
