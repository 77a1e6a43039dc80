#pragma once

#include <optional>
#include <string>

namespace ZorurAza {

// The opened content of a private note. None differs from the empty text.
struct NoteContent {
    std::optional<std::string> title;
    std::optional<std::string> body;

    friend bool operator==(const NoteContent&, const NoteContent&) = default;
};

}  // namespace ZorurAza
