#pragma once

#include <optional>
#include <string_view>

namespace ZorurAzaOrganize {

// Whether the on-device language model can be used, in the core's words.
enum class OnDeviceAvailability {
    available,
    deviceNotEligible,
    appleIntelligenceNotEnabled,
    modelNotReady,
    unsupported
};

std::string_view rawText(OnDeviceAvailability availability);
// Only an exact raw text gives a value.
std::optional<OnDeviceAvailability> onDeviceAvailability(std::string_view raw);

}  // namespace ZorurAzaOrganize
