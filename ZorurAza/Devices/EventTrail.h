#pragma once

#include "Platform/Text/Iso8601.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ZorurAza {

// A small bounded log of events in one file, one compact JSON object per
// line with sorted keys, newest last; the oldest lines go first once the
// limit is reached. Every append rewrites the file in one atomic replace, so
// a reader (or a crash) sees the old file or the new one. Nothing is ever
// reported to the caller: a failed write leaves the file as it was.
class EventTrail {
public:
    // `limit` is at least 1. Nothing is read or written yet.
    EventTrail(std::filesystem::path url, std::int64_t limit);

    // A trail over `name` directly in Application Support (made when
    // missing), or in the temporary folder when that cannot be had.
    static EventTrail inSupport(const std::string& name, std::int64_t limit);
    static EventTrail inSupport(const std::string& name, std::int64_t limit,
                                const std::map<std::string, std::string>& environment);

    // `fields` (a JSON object) plus "event" and "at" (UTC, to the second),
    // which replace fields of those names. An event holding what JSON text
    // cannot (raw bytes, a number that is not finite, text that is not
    // UTF-8) is dropped.
    void append(std::string_view event, const nlohmann::json& fields, Platform::SystemTime at);
    // The lines that parse as JSON objects, in file order.
    std::vector<nlohmann::json> rows() const;

    const std::filesystem::path& url() const { return url_; }
    std::int64_t limit() const { return limit_; }

private:
    std::filesystem::path url_;
    std::int64_t limit_;
    mutable std::mutex lock_;
};

}  // namespace ZorurAza
