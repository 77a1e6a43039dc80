/*
 * Reads pinned-note rows out of a JSON payload and gives the words to show for each. The payload
 * is checked first, then each entry becomes a row or is skipped; the accessors then work from the
 * row alone. A locked row carries no note content, and the accessors test the lock again because
 * the fields are public and can be set by hand.
 */
#include "ZorurAza/Devices/PinnedNotes.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace ZorurAza {
namespace {

std::optional<std::string> textOf(const nlohmann::json& entry, const char* key) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool flagOf(const nlohmann::json& entry, const char* key) {
    auto found = entry.find(key);
    return found != entry.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::optional<PinnedRow> PinnedRow::from(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto id = textOf(entry, "id");
    if (!id) return std::nullopt;
    // The lock is tested before the title, so a locked entry needs only its id. Any title or text
    // sent with it is dropped: {"id": "a", "locked": true, "title": "x"} gives a row without a
    // title.
    if (flagOf(entry, "locked")) return PinnedRow{*id, true, std::nullopt, std::nullopt, std::nullopt, false};
    auto title = textOf(entry, "title");
    if (!title) return std::nullopt;
    return PinnedRow{*id, false, title, textOf(entry, "preview"), textOf(entry, "text"), flagOf(entry, "more")};
}

std::string PinnedRow::heading() const {
    if (isLocked) return PinnedNotes::lockedWords;
    return title.value_or("");
}

std::optional<std::string> PinnedRow::opensOn() const {
    if (isLocked) return PinnedNotes::opensOnWords;
    return std::nullopt;
}

std::optional<std::string> PinnedRow::reading() const {
    if (isLocked) return std::nullopt;
    // An empty text is still a text and wins over the preview; only an absent one falls back.
    return text ? text : preview;
}

std::optional<std::string> PinnedRow::rest() const {
    if (isLocked || !more) return std::nullopt;
    return PinnedNotes::restWords;
}

bool PinnedNotes::isPinned(const nlohmann::json& payload) {
    if (!payload.is_object()) return false;
    auto found = payload.find("kind");
    return found != payload.end() && found->is_string() && found->get_ref<const std::string&>() == kind;
}

std::vector<PinnedRow> PinnedNotes::rows(const nlohmann::json& payload) {
    if (!isPinned(payload)) return {};
    auto entries = payload.find("rows");
    if (entries == payload.end() || !entries->is_array()) return {};
    // This pass runs first because one entry that is not an object voids the list, while an object
    // that makes no valid row is merely skipped below. With a valid row r, [r, 3] gives nothing
    // and [r, {}] gives r.
    for (const auto& entry : *entries) {
        if (!entry.is_object()) return {};
    }
    std::vector<PinnedRow> rows;
    for (const auto& entry : *entries) {
        if (auto row = PinnedRow::from(entry)) rows.push_back(std::move(*row));
    }
    return rows;
}

}  // namespace ZorurAza

// Hashes the same fields that the defaulted equality compares. A field taken out of equality must
// leave here too, or equal rows could hash apart.
std::size_t std::hash<ZorurAza::PinnedRow>::operator()(const ZorurAza::PinnedRow& row) const noexcept {
    std::size_t seed = std::hash<std::string>{}(row.id);
    // Each step depends on the seed so far, so the order of the calls below is part of the result.
    auto mix = [&](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    auto optional = [&](const std::optional<std::string>& value) {
        mix(value ? std::hash<std::string>{}(*value) : 0x51ed27);
    };
    mix(row.isLocked);
    optional(row.title);
    optional(row.preview);
    optional(row.text);
    mix(row.more);
    return seed;
}
