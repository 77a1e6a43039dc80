#pragma once

#include "Platform/Bytes.h"

#include <chrono>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request. `timeout` is how long the transfer may stand still (while
// connecting or waiting for bytes) before it fails with timedOut.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<Bytes> body;
    std::chrono::milliseconds timeout{60000};

    // The value of the last header of that name (names compare without case).
    std::optional<std::string> header(std::string_view name) const;
};

// One answer: the HTTP status (0 when the answer is not an HTTP one), the
// headers of the final answer, and the whole body.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    Bytes body;

    std::optional<std::string> header(std::string_view name) const;
};

// Why a request failed before an answer came. The first four say the request
// never reached the server; the others may have reached it.
enum class HttpErrorCode {
    cannotFindHost,
    cannotConnectToHost,
    dnsLookupFailed,
    notConnectedToInternet,
    timedOut,
    networkConnectionLost,
    secureConnectionFailed,
    internationalRoamingOff,
    callIsActive,
    dataNotAllowed,
    serverCertificateUntrusted,
    badURL,
    badServerResponse,
    invalidRequest,
    cancelled,
    unknown,
};

std::string_view nameOf(HttpErrorCode code);

// A transport failure with its class and the stack's own message.
class HttpError : public std::exception {
public:
    HttpError(HttpErrorCode code, std::string message);

    HttpErrorCode code() const { return code_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    HttpErrorCode code_;
    std::string message_;
    std::string description_;
};

// Sends one request and waits for the whole answer; no retries. Thread-safe.
// Throws HttpError; a stop request ends the transfer with code cancelled.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

}  // namespace Platform
