/*
 * Holds what the transports share: header lookup, readable names for error codes, and the
 * exception that carries them. Requests and answers use the same lookup, so both treat case and
 * repeated headers alike.
 */
#include "Platform/Http/HttpTransport.h"

#include <algorithm>
#include <cctype>

namespace Platform {

namespace {

// Names of different length are never equal. The casts matter because std::tolower is undefined
// for a negative char.
bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Scans to the end so that a later match replaces an earlier one: with "A: 1" and "a: 2", looking
// up "A" gives "2". An absent header gives nullopt, unlike one with an empty value.
std::optional<std::string> lastHeader(const HttpHeaders& headers, std::string_view name) {
    std::optional<std::string> value;
    for (const auto& [key, text] : headers) {
        if (sameName(key, name)) value = text;
    }
    return value;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const { return lastHeader(headers, name); }

std::optional<std::string> HttpResponse::header(std::string_view name) const { return lastHeader(headers, name); }

std::string_view nameOf(HttpErrorCode code) {
    switch (code) {
        case HttpErrorCode::cannotFindHost:
            return "cannot find host";
        case HttpErrorCode::cannotConnectToHost:
            return "cannot connect to host";
        case HttpErrorCode::dnsLookupFailed:
            return "dns lookup failed";
        case HttpErrorCode::notConnectedToInternet:
            return "not connected to the internet";
        case HttpErrorCode::timedOut:
            return "timed out";
        case HttpErrorCode::networkConnectionLost:
            return "network connection lost";
        case HttpErrorCode::secureConnectionFailed:
            return "secure connection failed";
        case HttpErrorCode::internationalRoamingOff:
            return "international roaming off";
        case HttpErrorCode::callIsActive:
            return "call is active";
        case HttpErrorCode::dataNotAllowed:
            return "data not allowed";
        case HttpErrorCode::serverCertificateUntrusted:
            return "server certificate untrusted";
        case HttpErrorCode::badURL:
            return "bad url";
        case HttpErrorCode::badServerResponse:
            return "bad server response";
        case HttpErrorCode::invalidRequest:
            return "invalid request";
        case HttpErrorCode::cancelled:
            return "cancelled";
        case HttpErrorCode::unknown:
            return "unknown";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

// The text is built once and kept, so what() can return a pointer that lasts as long as the
// exception. timedOut with "no reply" reads "timed out: no reply". The body uses message_, since
// the parameter has been moved from.
HttpError::HttpError(HttpErrorCode code, std::string message)
    : code_(code), message_(std::move(message)), description_(nameOf(code)) {
    if (!message_.empty()) description_ += ": " + message_;
}

}  // namespace Platform
