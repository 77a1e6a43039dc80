/*
 * Sorts failures into passing ones and the rest, at two strengths. The code and status checks suit
 * an immediate repeat, while isTransient takes a whole exception and asks the wider try-later
 * question of the status it carries. Transport errors get the same answer either way, since both
 * paths end in the same code tables.
 */
#include "ZorurAza/Network/NetworkFault.h"

#include "Platform/Http/HttpStatus.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"

namespace ZorurAza::NetworkFault {

using Platform::HttpErrorCode;

bool notSent(HttpErrorCode code) {
    switch (code) {
        case HttpErrorCode::cannotFindHost:
        case HttpErrorCode::cannotConnectToHost:
        case HttpErrorCode::dnsLookupFailed:
        case HttpErrorCode::notConnectedToInternet:
            return true;
        // A code not listed counts as possibly delivered, which keeps a POST from being sent
        // twice.
        default:
            return false;
    }
}

bool notSent(const Platform::HttpError& error) { return notSent(error.code()); }

bool transient(HttpErrorCode code) {
    if (notSent(code)) return true;
    switch (code) {
        case HttpErrorCode::timedOut:
        case HttpErrorCode::networkConnectionLost:
        case HttpErrorCode::secureConnectionFailed:
        case HttpErrorCode::internationalRoamingOff:
        case HttpErrorCode::callIsActive:
        case HttpErrorCode::dataNotAllowed:
            return true;
        default:
            return false;
    }
}

bool transient(const Platform::HttpError& error) { return transient(error.code()); }

bool transientStatus(int status) { return Platform::isRetryableStatus(status); }

bool isTransient(const std::exception& error) {
    if (const auto* http = dynamic_cast<const Platform::HttpError*>(&error)) return transient(*http);
    if (const auto* wire = dynamic_cast<const WireError*>(&error)) {
        // A stored 500 passes here although transientStatus(500) is false; a shape error is turned
        // away by its kind.
        return wire->kind() == WireError::Case::http && Platform::isTryLaterStatus(wire->status());
    }
    if (const auto* auth = dynamic_cast<const AuthError*>(&error)) {
        return auth->kind() == AuthError::Case::rejected && Platform::isTryLaterStatus(auth->status());
    }
    return false;
}

bool isTransient(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so it is ruled out first.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        // Every failure of this project is a standard exception.
        return isTransient(caught);
    }
}

}  // namespace ZorurAza::NetworkFault
