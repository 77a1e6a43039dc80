#pragma once

#include "Platform/Bytes.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace ZorurAza {

struct HTTPResponse;

// The signed-in tokens.
struct Tokens {
    // Whole microseconds, so the stored form (a double) reads back equal;
    // always within what the system clock can hold (about 1677 to 2262).
    using Time = std::chrono::sys_time<std::chrono::microseconds>;

    std::string access;
    std::string refresh;
    Time expiresAt;
    std::string userID;
    std::optional<std::string> email;

    friend bool operator==(const Tokens&, const Tokens&) = default;

    // The stored form: {"access", "refresh", "expiresAt" (seconds since
    // 2001-01-01 00:00:00 UTC), "userID", "email" (left out when absent)}.
    nlohmann::json stored() const;
    Platform::Bytes storedBytes() const;
    // None unless the first four keys are there with their types and the
    // expiry lies within the clock's range; "email" may be missing or null;
    // other keys are ignored.
    static std::optional<Tokens> fromStored(const nlohmann::json& stored);
    static std::optional<Tokens> fromStoredBytes(Platform::BytesView bytes);

    // Reads the server's token answer: an object with "access_token",
    // "refresh_token" (texts) and "user" (an object with a text "id"), with
    // "expires_in" seconds from `now` (3600 when missing or not a number).
    // Throws WireError shape "auth token response" otherwise, also for an
    // expiry beyond the clock's range and for a body that does not parse: the
    // parser's message could quote a token.
    static Tokens fromAnswer(const HTTPResponse& answer, std::chrono::system_clock::time_point now);
};

}  // namespace ZorurAza
