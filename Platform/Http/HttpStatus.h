#pragma once

namespace Platform {

// The two meanings of a passing HTTP status. They differ on purpose: a call
// is repeated at once only where the server said so plainly, while any
// server failure is worth trying again later rather than reporting.

// A safe call answered with this status is repeated at once: 408, 429, 502,
// 503 and 504.
constexpr bool isRetryableStatus(int status) {
    return status == 408 || status == 429 || (status >= 502 && status <= 504);
}

// Work refused with this status is tried again later instead of being
// reported as a refusal: 408, 429 and every status from 500.
constexpr bool isTryLaterStatus(int status) { return status == 408 || status == 429 || status >= 500; }

}  // namespace Platform
