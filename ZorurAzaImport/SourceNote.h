#pragma once

#include "Platform/Text/Iso8601.h"
#include "ZorurAzaImport/SourceAttachment.h"

#include <optional>
#include <string>
#include <vector>

namespace ZorurAzaImport {

// One Apple Notes note, or its head (html and plaintext empty).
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
    std::optional<std::string> account;  // the account of that folder

    bool operator==(const SourceNote&) const = default;
};

}  // namespace ZorurAzaImport
