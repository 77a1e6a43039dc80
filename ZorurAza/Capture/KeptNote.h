#pragma once

#include "ZorurAza/Capture/Privacy.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ZorurAza {

// The local copy of the note a capture became, as the server last listed it
// (one capture_note row; the capture id is the row's key). Known to the store
// as CaptureStore::KeptNote.
struct KeptNote {
    std::string noteID;
    Privacy privacy = Privacy::standard;
    std::optional<std::string> body;
    bool deleted = false;
    bool waiting = false;
    std::optional<std::int64_t> version;
    std::optional<std::string> line;
    std::optional<std::string> text;  // column plain_text

    bool operator==(const KeptNote&) const = default;
};

}  // namespace ZorurAza
