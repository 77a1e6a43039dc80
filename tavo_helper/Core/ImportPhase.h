#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavo_helper {

// One step of an import run, from a progress message.
struct ImportPhase {
    std::string step;
    std::optional<std::int64_t> done;
    std::optional<std::int64_t> of;

    // Throws ImportDecodingError when the object does not decode.
    static ImportPhase fromJson(const nlohmann::json& object);
    bool operator==(const ImportPhase&) const = default;
};

}  // namespace tavo_helper
