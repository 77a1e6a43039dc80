// The transport over the Linux session, against the stand-in server.
#include "Completions.h"
#include "Platform/BackgroundSession/CurlBackgroundSession.h"
#include "StandinAccess.h"
#include "ZorurAza/BackgroundUploads/BackgroundUploads.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using Platform::HttpErrorCode;
using ZorurAza::BackgroundUploads;

namespace {

class CurlUploadsTest : public ::testing::Test {
protected:
    // The token comes first because the organisation is asked for with it.
    void SetUp() override {
        token = standinAccessToken(server, "watch@example.com");
        org = standinOrg(server, token);
    }

    std::filesystem::path file(const std::string& name, const std::string& contents) {
        auto path = folder / name;
        // The stream is a temporary, closed at the end of this statement, so the contents are
        // written out before the path is handed to an upload.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    standins::ServerProcess server;
    TestSupport::TemporaryFolder folder;
    std::string token;
    std::string org;
    // Declared before uploads and therefore destroyed after it: a completion that comes while the
    // transport shuts down still finds its collector. The server and the folder outlive the
    // transport for the same reason of order.
    Completions completions;
    BackgroundUploads uploads{BackgroundUploads::configuration("com.quillmere.notes.captures"),
                              Platform::CurlBackgroundSession::maker()};
};

TEST_F(CurlUploadsTest, StoresEachFileOnceAndReportsEachAnswer) {
    uploads.attach(completions.callback());
    // 3145735 bytes, seven past a whole number of megabytes, so the last piece is a short one. The
    // pattern below repeats every 251 bytes, which divides no power of two, so blocks of such a
    // size that were lost or swapped would show in the comparison.
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 251);
    auto recording = file("a.sealed", bytes);

    uploads.upload(storeRequest(server, org + "/a.sealed", token), recording, "a|transit");
    auto first = completions.waitFor(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].description, "a|transit");
    EXPECT_EQ(first[0].status, 200);
    EXPECT_FALSE(first[0].error) << errorText(first[0].error);
    EXPECT_NE(first[0].body.find("captures/" + org + "/a.sealed"), std::string::npos);
    // Compares the object the server holds with the bytes sent, since a 200 alone does not show
    // that the body arrived whole.
    EXPECT_EQ(server.storedObject(org + "/a.sealed"), bytes);

    // Again under the same name: the server's duplicate answer, whole.
    uploads.upload(storeRequest(server, org + "/a.sealed", token), recording, "a|transit");
    // Without a bearer the store is refused.
    uploads.upload(storeRequest(server, org + "/b.sealed", ""), recording, "b|transit");
    // The collector counts from the start of the test, so three means the first completion and the
    // two new ones.
    auto all = completions.waitFor(3);
    ASSERT_EQ(all.size(), 3u);
    // The last two uploads run side by side and may finish in either order, so they are looked up
    // by description. The loop starts at 1 because entry 0 is the first store, also called
    // "a|transit".
    std::map<std::string, Completions::One> byDescription;
    for (std::size_t i = 1; i < 3; ++i)
        byDescription[all[i].description] = all[i];
    EXPECT_EQ(byDescription["a|transit"].status, 409);
    EXPECT_NE(byDescription["a|transit"].body.find("Duplicate"), std::string::npos);
    EXPECT_EQ(byDescription["b|transit"].status, 401);
    EXPECT_EQ(server.storedObject(org + "/a.sealed"), bytes) << "the first copy stays";
}

TEST_F(CurlUploadsTest, FailuresBeforeAnAnswerComeWithoutStatus) {
    uploads.attach(completions.callback());
    // This file was never written, so the upload fails on its own side with invalidRequest,
    // although the server and the token are good.
    uploads.upload(storeRequest(server, org + "/missing", token), folder / "missing.sealed", "missing|transit");
    auto request = storeRequest(server, org + "/x", token);
    // Only the address differs from a valid request, and the file exists, so the failure can come
    // from the connection alone.
    request.url = "http://127.0.0.1:1/storage/v1/object/captures/" + org + "/x";  // nothing listens there
    uploads.upload(request, file("x.sealed", "x"), "x|transit");

    auto all = completions.waitFor(2);
    ASSERT_EQ(all.size(), 2u);
    std::map<std::string, Completions::One> byDescription;
    for (const auto& one : all)
        byDescription[one.description] = one;
    EXPECT_EQ(byDescription["missing|transit"].status, std::nullopt);
    EXPECT_EQ(errorCode(byDescription["missing|transit"].error), HttpErrorCode::invalidRequest);
    EXPECT_EQ(byDescription["x|transit"].status, std::nullopt);
    EXPECT_EQ(errorCode(byDescription["x|transit"].error), HttpErrorCode::cannotConnectToHost);
}

TEST_F(CurlUploadsTest, ARunningUploadIsInFlightUntilCancelled) {
    uploads.attach(completions.callback());
    // The server holds the answer, so the upload stays running.
    server.control("rules", {{"path", "storage/v1/object/captures/*"}, {"action", "delay"}, {"ms", 3000}});
    uploads.upload(storeRequest(server, org + "/slow", token), file("slow.sealed", "slow"), "slow|transit");
    // The 3000 ms delay leaves ample time to see the upload running here and to cancel it before
    // an answer could come.
    EXPECT_EQ(uploads.inFlight(), (std::set<std::string>{"slow|transit"}));

    uploads.cancel("slow|transit");
    auto all = completions.waitFor(1);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(errorCode(all[0].error), HttpErrorCode::cancelled);
    // Read after the completion came, so a cancelled task must have left the set by the time its
    // callback has run.
    EXPECT_TRUE(uploads.inFlight().empty());
}

TEST_F(CurlUploadsTest, TheEventsEndWhenTheLastUploadIsDelivered) {
    uploads.attach(completions.callback());
    {
        std::jthread waiter([&] { uploads.deliverEvents(3600); });
        // The waiter has to be counted before the first upload, or the events might end with
        // nobody there to release.
        while (uploads.waiting() < 1)
            std::this_thread::yield();
        for (int i = 0; i < 5; ++i) {
            // The name serves as object name, file name and contents, which keeps the five uploads
            // distinct.
            auto name = "n" + std::to_string(i);
            uploads.upload(storeRequest(server, org + "/" + name, token), file(name, name), name + "|transit");
        }
    }  // joined: released when the last upload was delivered (or, early, when one was the last running)
    // The join above may come after the first upload already, if that one finished before the next
    // began, so the completions are awaited by their number.
    completions.waitFor(5);
    EXPECT_EQ(completions.all().size(), 5u);
    EXPECT_EQ(storedNames(server).size(), 5u);
}

}  // namespace
