#pragma once

#include "ZorurAza/Devices/PinnedRow.h"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace ZorurAza {

// The phone's pinned-notes payload ({"kind": "pinned", "rows": [...]}), read
// only: it is never written or kept.
namespace PinnedNotes {

inline constexpr const char* kind = "pinned";
inline constexpr const char* lockedWords = "a locked note";
inline constexpr const char* opensOnWords = "opens on your iPhone";
inline constexpr const char* restWords = "the rest is on your phone";

bool isPinned(const nlohmann::json& payload);
// The rows in order; none at all when "rows" holds anything but dictionaries.
std::vector<PinnedRow> rows(const nlohmann::json& payload);

}  // namespace PinnedNotes

}  // namespace ZorurAza
