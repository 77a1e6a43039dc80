#pragma once

#include "Platform/Http/HttpTransport.h"

#include <exception>

namespace ZorurAza {

// Tells a passing network failure (worth trying again later) from a refusal.
namespace NetworkFault {

// The request never reached the server: the host could not be found or
// reached, or this machine has no network.
bool notSent(Platform::HttpErrorCode code);
bool notSent(const Platform::HttpError& error);
// notSent, or a failure that may pass: time-out, connection lost, secure
// connection failed, roaming off, call active, data not allowed.
bool transient(Platform::HttpErrorCode code);
bool transient(const Platform::HttpError& error);
// 408, 429, 502, 503, 504: a safe call so answered is repeated at once
// (Platform::isRetryableStatus).
bool transientStatus(int status);
// A transport failure that is transient; a refusal (WireError http or
// AuthError rejected) with status 408, 429 or 500 and above, worth trying
// again later (Platform::isTryLaterStatus); nothing else. The second form
// is false for no error at all; a thrown value that is not a standard
// exception (none of this project's) is no failure it can judge and passes
// through.
bool isTransient(const std::exception& error);
bool isTransient(const std::exception_ptr& error);

}  // namespace NetworkFault

}  // namespace ZorurAza
