/*
 * Performs blocking HTTP transfers on pooled libcurl handles. A send checks the request, builds
 * the header list, takes a handle, resets and configures it, and runs the transfer, during which
 * the callbacks fill a Transfer on the sender's stack. The handle goes back to the pool only after
 * all results are read from it, because another thread may then take it at once. The lock guards
 * the pool alone, so transfers on different threads run side by side.
 */
#include "Platform/Http/CurlTransport.h"

#include "Platform/Http/CurlErrorCode.h"

#include <curl/curl.h>

#include <cerrno>
#include <mutex>

namespace Platform {

namespace {

// At most this many idle handles (and their connections) are kept.
constexpr std::size_t maximumIdle = 8;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks reach through their context pointer; it must outlive curl_easy_perform.
struct Transfer {
    HttpResponse response;
    std::stop_token stop;
};

// Called once per chunk, so the body grows by appending. libcurl aborts the transfer when the
// returned count differs from the bytes it handed over.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    transfer->response.body.insert(transfer->response.body.end(), bytes, bytes + size * count);
    return size * count;
}

// Called once per header line. "Content-Type:  text/html\r\n" is stored as "Content-Type" and
// "text/html"; the blank line that ends the headers has no colon and is skipped. The returns use
// size * count because the trimming shortens line, and a smaller count would abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::string_view line(data, size * count);
    // A status line starts the headers of a new answer (after a redirect or
    // a 100 Continue): only the final answer's headers are kept.
    if (line.starts_with("HTTP/")) {
        transfer->response.headers.clear();
        return size * count;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return size * count;
}

// A nonzero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. On an idle
// transfer libcurl calls this about once a second, so a stop can take that long to be noticed.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// Owns one easy handle along with its cached connections. curl is null when libcurl could not make
// one, which take() checks.
struct CurlTransport::Handle {
    CURL* curl;
    Handle() : curl(curl_easy_init()) {}
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

CurlTransport::CurlTransport() {
    // The global setup belongs to the process, not to one transport, so the flag is static and
    // transports made at the same time on several threads still run it once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Defined here because destroying idle_ needs the complete Handle, which the header only declares.
CurlTransport::~CurlTransport() = default;

std::unique_ptr<CurlTransport::Handle> CurlTransport::take() {
    {
        std::lock_guard guard(lock_);
        if (!idle_.empty()) {
            // The handle returned last is taken first, as its connection has had the least time to
            // be closed by the server.
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            return handle;
        }
    }
    // Made outside the lock, so other threads need not wait for libcurl.
    auto handle = std::make_unique<Handle>();
    if (!handle->curl) throw HttpError(HttpErrorCode::unknown, "libcurl could not make a handle");
    return handle;
}

// With eight handles already idle, this one is destroyed and its connections close. The limit is
// on idle handles, not on transfers running at once.
void CurlTransport::giveBack(std::unique_ptr<Handle> handle) {
    std::lock_guard guard(lock_);
    if (idle_.size() < maximumIdle) idle_.push_back(std::move(handle));
}

HttpResponse CurlTransport::send(const HttpRequest& request, std::stop_token stop) {
    // The request is checked before a handle is taken, so a refused one leaves the pool untouched.
    if (request.method.empty() || hasLineBreak(request.method) || hasLineBreak(request.url)) {
        throw HttpError(HttpErrorCode::invalidRequest, "a method or address with a line break");
    }
    std::unique_ptr<curl_slist, SlistFree> headers;
    auto addHeader = [&](const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list intact, still owned by
        // headers. On success the result includes the old nodes, so ownership is released before
        // the reset; otherwise they would be freed while in use.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) throw HttpError(HttpErrorCode::unknown, "out of memory");
        (void)headers.release();
        headers.reset(grown);
    };
    for (const auto& [name, value] : request.headers) {
        // A line break in a header would start a header of the sender's choosing.
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
            throw HttpError(HttpErrorCode::invalidRequest, "a header name or value that cannot be sent");
        }
        // libcurl reads "X-A:" as an order to drop that header, and "X-A;" as a header to send
        // without a value.
        addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    // Send the body at once rather than asking the server first.
    addHeader("Expect:");

    auto handle = take();
    CURL* curl = handle->curl;
    // Clears the options of the previous transfer, among them pointers to its Transfer and header
    // list, which are gone by now. Open connections survive a reset, which is what makes the pool
    // worthwhile.
    curl_easy_reset(curl);
    Transfer transfer{{}, stop};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    // The time-out counts a transfer that stands still, as while connecting
    // or waiting for the first byte; a slow but moving transfer goes on.
    long seconds = static_cast<long>((request.timeout.count() + 999) / 1000);
    // A low-speed time of zero would turn the check off. The division rounds up, so 1500 ms gives
    // 2 and 1 ms gives 1; only a time-out of zero or less is raised here.
    if (seconds < 1) seconds = 1;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // Without this libcurl does not call onProgress, and a stop request would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    static const char empty[] = "";
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && !request.body) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        const char* data = request.body ? reinterpret_cast<const char*>(request.body->data()) : empty;
        curl_off_t size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
        // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
        // request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
        // An empty vector may give a null pointer, which would make libcurl ask a read callback
        // for the body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, size > 0 ? data : empty);
        // POSTFIELDS implies POST, so another method, even a GET with a body, has to replace the
        // name.
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode result = curl_easy_perform(curl);
    long opened = 0;
    // Counts the connections this transfer opened, zero when it reused one. Failed transfers count
    // too.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened);
    connectionsOpened_ += opened;
    if (result != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        // A stop request wins over whatever the transfer was doing.
        HttpErrorCode code = stop.stop_requested() ? HttpErrorCode::cancelled : curlErrorCode(result, osErrno);
        std::string message = curl_easy_strerror(result);
        giveBack(std::move(handle));
        throw HttpError(code, std::move(message));
    }
    // A status such as 404 is still a finished transfer and is returned, not thrown.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    giveBack(std::move(handle));
    return std::move(transfer.response);
}

}  // namespace Platform
