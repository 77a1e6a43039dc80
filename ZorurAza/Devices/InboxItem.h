#pragma once

#include "Platform/Text/Iso8601.h"
#include "ZorurAza/Capture/CaptureSurface.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace ZorurAza {

// One item of the shared inbox: text left by one process of a client for
// another. Its file is {"id", "text", "createdAt" (UTC to the second), and
// "url" and "surface" when present}.
struct InboxItem {
    std::string id;  // a lower-case UUID, also the file's name
    std::string text;
    Platform::SystemTime createdAt;
    std::optional<std::string> url;
    std::optional<CaptureSurface> surface;

    nlohmann::json json() const;
    // None for a value of another shape, a date with a fraction of a second
    // or a surface this build does not know.
    static std::optional<InboxItem> from(const nlohmann::json& value);

    bool operator==(const InboxItem&) const = default;
};

}  // namespace ZorurAza
