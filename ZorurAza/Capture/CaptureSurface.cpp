/*
 * Converts a capture surface to and from its raw JSON text, refusing unknown texts with an
 * exception so that no default surface slips in.
 */
#include "ZorurAza/Capture/CaptureSurface.h"

#include <nlohmann/json.hpp>

#include <string>

void nlohmann::adl_serializer<ZorurAza::CaptureSurface>::to_json(nlohmann::json& json,
                                                                 ZorurAza::CaptureSurface surface) {
    json = std::string(surface.rawValue());
}

ZorurAza::CaptureSurface nlohmann::adl_serializer<ZorurAza::CaptureSurface>::from_json(const nlohmann::json& json) {
    // get_ref does not convert: a number or null throws type_error before any lookup.
    const auto& text = json.get_ref<const std::string&>();
    auto surface = ZorurAza::CaptureSurface::fromRawValue(text);
    if (!surface) throw nlohmann::json::out_of_range::create(401, "unknown capture surface: " + text, &json);
    return *surface;
}
