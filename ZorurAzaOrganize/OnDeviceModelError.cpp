/*
 * Builds the printed and coded forms of a model failure, and converts availabilities to and from
 * their raw texts. The two text directions share one table, the switch in rawText, so they cannot
 * disagree.
 */
#include "ZorurAzaOrganize/OnDeviceModelError.h"

#include "ZorurAzaOrganize/OnDeviceAvailability.h"

namespace ZorurAzaOrganize {

OnDeviceModelError::OnDeviceModelError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {
    // Built once here because what() is noexcept and returns a pointer into this string. Reason
    // "modelNotReady" prints as unavailable("modelNotReady"); the other kinds print their bare
    // code.
    printed_ = kind_ == Kind::unavailable ? "unavailable(\"" + reason_ + "\")" : std::string(code());
}

const char* OnDeviceModelError::code() const {
    switch (kind_) {
        case Kind::unavailable:
            return "unavailable";
        case Kind::context:
            return "context";
        case Kind::refused:
            return "refused";
    }
    return "unavailable";
}

std::string_view rawText(OnDeviceAvailability availability) {
    switch (availability) {
        case OnDeviceAvailability::available:
            return "available";
        case OnDeviceAvailability::deviceNotEligible:
            return "deviceNotEligible";
        case OnDeviceAvailability::appleIntelligenceNotEnabled:
            return "appleIntelligenceNotEnabled";
        case OnDeviceAvailability::modelNotReady:
            return "modelNotReady";
        case OnDeviceAvailability::unsupported:
            return "unsupported";
    }
    return "unsupported";
}

std::optional<OnDeviceAvailability> onDeviceAvailability(std::string_view raw) {
    // A new enumerator must be added to this list as well as to rawText, otherwise its text gives
    // no value here.
    for (auto value : {OnDeviceAvailability::available, OnDeviceAvailability::deviceNotEligible,
                       OnDeviceAvailability::appleIntelligenceNotEnabled, OnDeviceAvailability::modelNotReady,
                       OnDeviceAvailability::unsupported})
        if (rawText(value) == raw) return value;
    return std::nullopt;
}

}  // namespace ZorurAzaOrganize
