/*
 * Turns a libcurl result into the transport's own error code with one switch, so callers decide on
 * a small set of causes instead of on libcurl's many. The OS error number matters for a failed
 * connect alone, and a result not listed becomes unknown.
 */
#include "Platform/Http/CurlErrorCode.h"

#include <curl/curl.h>

#include <cerrno>

namespace Platform {

HttpErrorCode curlErrorCode(int curlCode, long osErrno) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return HttpErrorCode::cannotFindHost;
        // Only the proxy's name failed to resolve here, so the target host is not blamed.
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpErrorCode::dnsLookupFailed;
        case CURLE_COULDNT_CONNECT:
            // No route at all means this machine has no network.
            if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return HttpErrorCode::notConnectedToInternet;
            return HttpErrorCode::cannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorCode::timedOut;
        // These can arise after bytes have gone out, so the server may already have acted on the
        // request.
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return HttpErrorCode::networkConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
            return HttpErrorCode::secureConnectionFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpErrorCode::serverCertificateUntrusted;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpErrorCode::badURL;
        // CurlTransport::send follows ten redirects, and an eleventh ends up here.
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpErrorCode::badServerResponse;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpErrorCode::cancelled;
        default:
            return HttpErrorCode::unknown;
    }
}

}  // namespace Platform
