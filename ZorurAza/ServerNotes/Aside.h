#pragma once

#include "Platform/RawValueEnum.h"

#include <array>
#include <string_view>

namespace ZorurAza {

struct AsideCases {
    enum Value : unsigned char { note, setAside, noteUnheard };
    static constexpr std::array<std::string_view, 3> rawValues{"note", "set_aside", "note_unheard"};
};

// The verdict on one capture (ServerNotes::Aside): make its note, set it
// aside, or make the note though nothing was heard yet.
class Aside final : public Platform::RawValueEnum<Aside, AsideCases> {
public:
    using RawValueEnum::RawValueEnum;
};

// Why the server answered a conflict: the note is private, or the transit
// key is no longer valid.
enum class ConflictReason { none, private_, rekey };

}  // namespace ZorurAza

template <>
struct std::hash<ZorurAza::Aside> : Platform::RawValueHash<ZorurAza::Aside> {};
