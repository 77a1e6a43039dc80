/*
 * Drives CurlTransport against real sockets: a loopback server that echoes, stalls or drops
 * requests, a port without a listener, and a TLS server with a self-signed certificate. Tests
 * build a request, send it, and check either the answer or, through a helper that catches
 * HttpError, the failure code. The server listens on its own thread from construction to
 * destruction, so it has to outlive the requests sent to it. The TLS test also needs the openssl
 * tool.
 */
#include "Platform/Http/CurlTransport.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Platform::CurlTransport;
using Platform::HttpError;
using Platform::HttpErrorCode;
using Platform::HttpRequest;

// An in-process server on a free loopback port, echoing what it received.
class LoopbackServer {
public:
    // Takes the server as a parameter so that the TLS test can pass an SSLServer and keep the same
    // routes. Routes are set before the listening thread starts.
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        auto echo = [](const httplib::Request& in, httplib::Response& out) {
            // 201 rather than the usual 200 shows that the status was read from this answer.
            out.status = 201;
            out.set_header("X-Method", in.method);
            out.set_header("X-Header", in.get_header_value("X-Header"));
            out.set_header("X-Content-Type", in.get_header_value("Content-Type"));
            out.set_content(in.body, "application/octet-stream");
        };
        for (const auto* pattern : {"/echo"}) {
            server_->Get(pattern, echo);
            server_->Post(pattern, echo);
            server_->Put(pattern, echo);
            server_->Patch(pattern, echo);
            server_->Delete(pattern, echo);
        }
        // Answers only when the server ends: later than any client waits.
        server_->Get("/slow", [this](const httplib::Request&, httplib::Response& out) {
            // Holds a server thread until the destructor sets ended_. The predicate also covers a
            // request that arrives after the notification, which would otherwise wait forever.
            std::unique_lock lock(lock_);
            ending_.wait(lock, [this] { return ended_; });
            out.set_content("late", "text/plain");
        });
        server_->Get("/drop", [](const httplib::Request&, httplib::Response& out) {
            // Returning false aborts the body after the headers have gone out, so the client sees
            // the connection close in the middle of an answer.
            out.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink&) { return false; });
        });
        // Connections stay open however many requests they carry.
        server_->set_keep_alive_max_count(1000);
        // Binding here, not on the thread, means port_ is known before any caller can ask for a
        // URL.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // A stop that came before the loop started would be missed by it.
        while (!server_->is_running())
            std::this_thread::yield();
    }
    ~LoopbackServer() {
        {
            // Handlers blocked in /slow must be released before the join, since the listening loop
            // ends only once its handlers have returned. Setting the flag under the lock keeps a
            // handler from missing it between its check and its wait.
            std::lock_guard guard(lock_);
            ended_ = true;
        }
        ending_.notify_all();
        server_->stop();
        thread_.join();
    }
    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    std::mutex lock_;
    std::condition_variable ending_;
    bool ended_ = false;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
};

HttpRequest request(std::string method, std::string url) {
    HttpRequest made;
    made.method = std::move(method);
    made.url = std::move(url);
    return made;
}

// A loopback port that was free a moment ago and on which nobody listens.
int unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Gives the code of the HttpError that send throws. If nothing is thrown, the test is marked
// failed and unknown is returned, so the caller's comparison still has a value. Exceptions of
// other types pass through to the test.
HttpErrorCode failureOf(CurlTransport& transport, const HttpRequest& request, std::stop_token stop = {}) {
    try {
        transport.send(request, stop);
    } catch (const HttpError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no failure for " << request.url;
    return HttpErrorCode::unknown;
}

TEST(CurlTransport, SendsTheMethodHeadersAndBodyAndReadsTheAnswer) {
    LoopbackServer server;
    CurlTransport transport;
    for (std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        HttpRequest sent = request(method, server.url("/echo"));
        sent.headers = {{"X-Header", "one"}, {"Content-Type", "application/json"}};
        // The zero byte in the middle would cut the body short if it were handled as a C string.
        // GET carries no body, so its echo is expected to be empty.
        if (method != "GET") sent.body = Platform::Bytes{'{', 0x00, '}'};
        auto answer = transport.send(sent);
        EXPECT_EQ(answer.status, 201);
        // The server set "X-Method"; asking in lower case checks that header lookup ignores case.
        EXPECT_EQ(answer.header("x-method"), method);
        EXPECT_EQ(answer.header("X-Header"), "one");
        EXPECT_EQ(answer.header("X-Content-Type"), "application/json");
        EXPECT_EQ(answer.body, sent.body.value_or(Platform::Bytes{}));
    }
    // A POST without a body sends an empty one.
    auto empty = transport.send(request("POST", server.url("/echo")));
    EXPECT_EQ(empty.status, 201);
    EXPECT_TRUE(empty.body.empty());
}

TEST(CurlTransport, AnswersOtherThanSuccessAreAnswersNotFailures) {
    LoopbackServer server;
    CurlTransport transport;
    auto answer = transport.send(request("GET", server.url("/missing")));
    EXPECT_EQ(answer.status, 404);
}

TEST(CurlTransport, ReusesItsConnectionAcrossRequestsAndThreads) {
    LoopbackServer server;
    CurlTransport transport;
    for (int i = 0; i < 3; ++i)
        transport.send(request("GET", server.url("/echo")));
    // Three requests in a row share one connection, because each finishes before the next begins.
    EXPECT_EQ(transport.connectionsOpened(), 1);

    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) {
                if (transport.send(request("GET", server.url("/echo"))).status == 201) ++answered;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answered.load(), 20);
    // 4 threads of 5 requests make 20 answers. At most 4 run at once, so beyond the connection
    // opened above there is room for one per thread: 1 + 4 = 5. Fewer is fine, as threads may
    // reuse idle ones.
    EXPECT_LE(transport.connectionsOpened(), 5);
}

TEST(CurlTransport, ClassifiesTransportFailures) {
    CurlTransport transport;
    // A port that nobody listens on: the request never left.
    int closedPort = unusedPort();
    EXPECT_EQ(failureOf(transport, request("GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/")),
              HttpErrorCode::cannotConnectToHost);
    // The .invalid domain is reserved and never resolves, so the failure comes from the name
    // lookup.
    EXPECT_EQ(failureOf(transport, request("GET", "http://no-such-host.invalid/")), HttpErrorCode::cannotFindHost);
    EXPECT_EQ(failureOf(transport, request("GET", "not a url")), HttpErrorCode::badURL);
    // A local file that exists: only the scheme can refuse it.
    TestSupport::TemporaryFolder folder("tavo-file-url");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // request.
    std::ofstream(folder / "note.txt") << "kept";
    EXPECT_EQ(failureOf(transport, request("GET", "file://" + (folder / "note.txt").string())), HttpErrorCode::badURL);

    LoopbackServer server;
    EXPECT_EQ(failureOf(transport, request("GET", server.url("/drop"))), HttpErrorCode::networkConnectionLost);
    HttpRequest slow = request("GET", server.url("/slow"));
    // Bounds the wait on a route that answers only when the server is destroyed, which happens
    // after this check.
    slow.timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(failureOf(transport, slow), HttpErrorCode::timedOut);
}

TEST(CurlTransport, AStopRequestEndsTheTransfer) {
    LoopbackServer server;
    CurlTransport transport;
    std::stop_source stop;
    // The stop is requested before send is called, so this covers a token that is already stopped.
    // Were it ignored, the request would hang on /slow until some other limit ended it.
    stop.request_stop();
    EXPECT_EQ(failureOf(transport, request("GET", server.url("/slow")), stop.get_token()), HttpErrorCode::cancelled);
}

TEST(CurlTransport, RefusesHeadersThatWouldSmuggleMore) {
    CurlTransport transport;
    HttpRequest sent = request("GET", "http://127.0.0.1:9/");
    // The CR LF inside the value would end this header and start a second one on the wire. The
    // expected code blames the request itself, so no server is needed.
    sent.headers = {{"Authorization", "Bearer x\r\nX-Evil: 1"}};
    EXPECT_EQ(failureOf(transport, sent), HttpErrorCode::invalidRequest);
}

TEST(CurlTransport, AlwaysChecksTheServersCertificate) {
    // A self-signed certificate for 127.0.0.1, made for this test.
    TestSupport::TemporaryFolder folder("tavo-tls");
    const auto key = folder / "key.pem";
    const auto certificate = folder / "cert.pem";
    // The certificate names the right address and is valid for a day, leaving the unknown issuer
    // as the reason to refuse it.
    auto made =
        TestSupport::runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", certificate.string()});
    // Stops here if openssl failed, as the server below needs both files.
    ASSERT_TRUE(made.status.succeeded()) << made.errors;
    LoopbackServer server(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str()));
    CurlTransport transport;
    EXPECT_EQ(failureOf(transport, request("GET", server.url("/echo", "https"))),
              HttpErrorCode::serverCertificateUntrusted);
}

}  // namespace
