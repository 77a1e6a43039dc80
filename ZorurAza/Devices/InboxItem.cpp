/*
 * Turns inbox items into JSON objects and back. Writing leaves out an absent url or surface, and
 * reading is strict: it yields a complete item or none, so a caller never gets a half-filled one.
 */
#include "ZorurAza/Devices/InboxItem.h"

#include "Platform/Text/Iso8601.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

nlohmann::json InboxItem::json() const {
    // The time is written to the second, so an item whose createdAt has a fraction does not
    // compare equal to itself after a round trip.
    nlohmann::json value = {{"id", id}, {"text", text}, {"createdAt", Platform::formatIso8601Seconds(createdAt)}};
    if (url) value["url"] = *url;
    if (surface) value["surface"] = std::string(surface->rawValue());
    return value;
}

std::optional<InboxItem> InboxItem::from(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    // Yields null both for a missing key and for a value that is not a string, so one test below
    // covers both cases for the required keys.
    auto text = [&](const char* key) -> const nlohmann::json* {
        auto found = value.find(key);
        return found != value.end() && found->is_string() ? &*found : nullptr;
    };
    const auto* id = text("id");
    const auto* body = text("text");
    const auto* created = text("createdAt");
    if (!id || !body || !created) return std::nullopt;
    auto at = Platform::parseIso8601(created->get_ref<const std::string&>(), Platform::FractionalSeconds::refused);
    if (!at) return std::nullopt;
    InboxItem item{id->get<std::string>(), body->get<std::string>(), *at, std::nullopt, std::nullopt};
    // An optional key may be absent or null; any other type fails the item.
    if (auto url = value.find("url"); url != value.end() && !url->is_null()) {
        if (!url->is_string()) return std::nullopt;
        item.url = url->get<std::string>();
    }
    if (auto surface = value.find("surface"); surface != value.end() && !surface->is_null()) {
        if (!surface->is_string()) return std::nullopt;
        // A surface that is not recognised fails the whole item instead of being read as absent.
        item.surface = CaptureSurface::fromRawValue(surface->get_ref<const std::string&>());
        if (!item.surface) return std::nullopt;
    }
    return item;
}

}  // namespace ZorurAza
