#pragma once

#include "Platform/Text/Iso8601.h"

#include <optional>
#include <string>
#include <vector>

namespace tavo_helper {

struct SourceAttachment {
    std::string id;
    std::string name = "attachment";
    bool operator==(const SourceAttachment&) const = default;
};

// One Apple Notes note, or its head (without html and plain text).
struct SourceNote {
    std::string id;
    std::string folder;  // the path of the folder it was read from
    std::string name;
    std::string html;
    std::string plaintext;
    std::optional<Platform::SystemTime> created;
    std::optional<Platform::SystemTime> modified;
    bool locked = false;
    std::vector<SourceAttachment> attachments;
    std::optional<std::string> account;

    bool operator==(const SourceNote&) const = default;
};

}  // namespace tavo_helper
