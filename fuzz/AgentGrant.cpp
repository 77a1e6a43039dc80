// An assistant grant as the core reports it in "agents.list" and
// "agents.connect": any JSON reads as a grant or as none, never as a failure.
#include "tavo_helper/Core/AgentGrant.h"

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    (void)tavo_helper::AgentGrant::fromJson(json);
    if (json.is_array())
        for (const auto& item : json)
            (void)tavo_helper::AgentGrant::fromJson(item);
    return 0;
}
