#pragma once

#include "ZorurAza/Capture/Privacy.h"

#include <optional>
#include <string>

namespace ZorurAza {

// The note a capture became, as a list of captures shows it.
struct CaptureNote {
    std::string id;
    std::optional<std::string> body;  // none for a private note
    Privacy privacy = Privacy::standard;
    bool synced = false;
    bool deleted = false;
    std::optional<std::string> line;
    std::optional<std::string> text;

    bool operator==(const CaptureNote&) const = default;
};

}  // namespace ZorurAza
