#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace ZorurAza {

// One pinned note as a device shows it without holding the note.
struct PinnedRow {
    std::string id;
    bool isLocked = false;
    std::optional<std::string> title;
    std::optional<std::string> preview;
    std::optional<std::string> text;
    bool more = false;

    // One payload entry; none when it is not a valid row.
    static std::optional<PinnedRow> from(const nlohmann::json& entry);

    // "a locked note" when locked, else the title ("" without one).
    std::string heading() const;
    // "opens on your iPhone" when locked.
    std::optional<std::string> opensOn() const;
    // The text, else the preview; none when locked.
    std::optional<std::string> reading() const;
    // "the rest is on your phone" when the note goes on; none when locked.
    std::optional<std::string> rest() const;

    bool operator==(const PinnedRow&) const = default;
};

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::PinnedRow> {
    std::size_t operator()(const ZorurAza::PinnedRow& row) const noexcept;
};
