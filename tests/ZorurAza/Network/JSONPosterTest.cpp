#include "ZorurAza/Network/JSONPoster.h"

#include "Platform/Http/HttpTransport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace {

using ZorurAza::postJSON;

TEST(JSONPoster, PostsJSONOnceAndHandsBackAnyStatus) {
    httplib::Server server;
    int calls = 0;
    server.Post("/api/mac/sign-in", [&](const httplib::Request& in, httplib::Response& out) {
        ++calls;
        out.status = 503;
        out.set_content(in.get_header_value("Content-Type") + "|" + in.body, "text/plain");
    });
    // One request a connection: the shared transport keeps its connections,
    // and the server would otherwise wait for this one when stopping.
    server.set_keep_alive_max_count(1);
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    auto answer = postJSON("http://127.0.0.1:" + std::to_string(port) + "/api/mac/sign-in",
                           Platform::toBytes("{\"verifier\":\"v\"}"));
    server.stop();
    serving.join();
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(Platform::toString(answer.body), "application/json|{\"verifier\":\"v\"}");
    EXPECT_EQ(calls, 1) << "a refusal is not retried";
}

TEST(JSONPoster, PassesTransportFailuresOn) {
    try {
        // Port 9 on loopback: nobody listens there in a test environment.
        postJSON("http://127.0.0.1:9/api/mac/sign-in", {});
        ADD_FAILURE() << "no failure";
    } catch (const Platform::HttpError& error) {
        EXPECT_EQ(error.code(), Platform::HttpErrorCode::cannotConnectToHost);
    }
}

}  // namespace
