#pragma once

#include "Platform/Bytes.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace ZorurAza {

// One answer of the notes server.
struct HTTPResponse {
    // The HTTP status; 0 when the answer was not an HTTP one.
    int status = 0;
    Platform::Bytes data;

    // The body as UTF-8, each ill-formed sequence replaced by U+FFFD.
    std::string text() const;
    // JSON null for a 2xx answer with an empty body; otherwise the body
    // parsed as JSON (a bare string or number too). Throws the parser's
    // nlohmann::json::exception: parse_error for a body that does not parse,
    // out_of_range for a number too large for a double ("1e400").
    nlohmann::json json() const;

    // `bytes` as UTF-8 with every ill-formed sequence (each maximal invalid
    // part) replaced by U+FFFD; never fails.
    static std::string lossyText(Platform::BytesView bytes);
};

}  // namespace ZorurAza
