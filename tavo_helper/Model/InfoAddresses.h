#pragma once

#include "ZorurAza/Network/Endpoint.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tavo_helper {

// The notes server from the Info keys: "NotesSupabaseURL" (a "/" added when
// it has none) and a non-empty "NotesAnonKey"; none when either is missing,
// not text, or the address is not an absolute http(s) address.
std::optional<ZorurAza::Endpoint> endpointFromInfo(const nlohmann::json& info);

// The main app's address, "NotesAppURL" unchanged; none when missing, not
// text or not an absolute address.
std::optional<std::string> appAddressFromInfo(const nlohmann::json& info);

}  // namespace tavo_helper
