#pragma once

#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/TokenSource.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ZorurAza {

// The checks every upload of capture recordings to the storage bucket
// "captures" shares.
class CaptureUpload {
public:
    static constexpr std::int64_t defaultPartBytes = 8388608;

    // Whether the object `path` is stored: its probe answers 200. Any other
    // status reads as not stored; the token's and the request's failures
    // are thrown, and so is WireError shape for a path that names no object.
    static bool objectExists(std::string_view path, const SupabaseHTTP& http, const TokenSource& token,
                             std::stop_token stop = {});
    // An upload answer that says the object is already there: 400 or 409
    // with "Duplicate" or "already exists" in its text.
    static bool isDuplicateUpload(const HTTPResponse& answer);
    // i of a name ending in ".part-<i>-of-<n>"; none without that ending or
    // when i does not fit.
    static std::optional<std::int64_t> partNumber(std::string_view name);
};

}  // namespace ZorurAza
