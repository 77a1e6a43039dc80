/*
 * Posts over one transport that lives as long as the process, passing the status and bytes on
 * without judging them.
 */
#include "ZorurAza/Network/JSONPoster.h"

#include "Platform/Http/CurlTransport.h"

namespace ZorurAza {

namespace {

// The process's shared transport, so posts reuse its connections.
Platform::HttpTransport& sharedTransport() {
    // Built by the first post; the language makes other threads arriving meanwhile wait until that
    // one construction is done.
    static Platform::CurlTransport transport;
    return transport;
}

}  // namespace

PostAnswer postJSON(const std::string& url, const Platform::Bytes& body, std::stop_token stop) {
    Platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;
    request.timeout = std::chrono::seconds(30);
    Platform::HttpResponse answer = sharedTransport().send(request, stop);
    return {answer.status, std::move(answer.body)};
}

}  // namespace ZorurAza
