#pragma once

#include "Platform/Bytes.h"

#include <functional>
#include <stop_token>
#include <string>

namespace ZorurAza {

// What a poster hands back: the HTTP status (0 when the answer is not an
// HTTP one) and the answer's bytes.
struct PostAnswer {
    int status = 0;
    Platform::Bytes body;
};

// Posts JSON bytes to an address. Throws the transport's failure.
using JSONPoster = std::function<PostAnswer(const std::string& url, const Platform::Bytes& body, std::stop_token stop)>;

// The plain poster: one POST with "Content-Type: application/json", the body
// as given and a 30-second time-out, through the process's shared HTTP
// transport, never retried; any status is an answer. Throws
// Platform::HttpError.
PostAnswer postJSON(const std::string& url, const Platform::Bytes& body, std::stop_token stop = {});

}  // namespace ZorurAza
