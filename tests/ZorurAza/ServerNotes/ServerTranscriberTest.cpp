#include "ServerFixture.h"

#include "ZorurAza/ServerNotes/ServerTranscriber.h"

namespace {

using ZorurAza::CaptureLanguage;
using ZorurAza::ServerTranscriber;
using Unavailable = ServerTranscriber::Unavailable;

class CloudTranscription : public TestSupport::ServerFixture {
protected:
    CloudTranscription() { transcriber.attach(*store, http, token); }

    // The capture is found by the file's name without its extension. An Unavailable becomes text,
    // so results and failures are compared alike; other exceptions escape and fail the test.
    std::string run(const std::string& id, const CaptureLanguage& language = CaptureLanguage::fromCode("de")) {
        try {
            return transcriber.transcribe(store->audioDir() / (id + ".wav"), language, {});
        } catch (const Unavailable& error) {
            return std::string("unavailable: ") + error.what();
        }
    }
    // Posts the object directly, without the uploader, so a row can be marked uploaded with or
    // without audio behind it.
    void storeObject(const std::string& path) {
        auto answer = http->send("POST", "storage/v1/object/captures/" + path, session.accessToken(),
                                 Platform::toBytes("RIFF"), "application/octet-stream");
        ASSERT_EQ(answer.status, 200);
    }

    ServerTranscriber transcriber{std::string(server.baseURL())};
};

TEST_F(CloudTranscription, AsksForTheUploadedObjectAndCutsALongTail) {
    // Speech ends at 10000 of 40000 ms, so the request stops 2000 ms after it, at 12000.
    insert({.id = "c", .durationMs = 40000, .noteID = "n", .orgID = org, .audioUploaded = true, .speechEndMs = 10000});
    storeObject(org + "/n/c.wav");
    server.control("capture/transcript", {{"audio_path", org + "/n/c.wav"}, {"text", "hello there"}});
    EXPECT_EQ(run("c"), "hello there");
    auto sent = received().back();
    EXPECT_EQ(sent, (nlohmann::json{{"op", "transcribe"},
                                    {"note_id", "n"},
                                    {"audio_path", org + "/n/c.wav"},
                                    {"language", "de"},
                                    {"until_ms", 12000}}));

    // The cut is made when it saves at least 15000 ms. With 26000 ms, an end at 9000 gives 11000
    // and saves exactly 15000; an end at 9001 would save 14999, so the whole recording is sent.
    // Without a known speech end there is no cut either.
    const struct {
        std::int64_t durationMs;
        std::optional<std::int64_t> speechEndMs;
        std::optional<std::int64_t> untilMs;
    } cases[] = {{26000, 9000, 11000}, {26000, 9001, std::nullopt}, {26000, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        db->run("update capture set duration_ms = ?, speech_end_ms = ? where id = 'c'",
                {c.durationMs, c.speechEndMs ? ZorurAza::SQLValue(*c.speechEndMs) : ZorurAza::SQLValue()});
        run("c", CaptureLanguage::automatic());
        sent = received().back();
        EXPECT_EQ(sent["language"], "auto");
        // A missing `until_ms` means no cut, and is compared as nullopt.
        EXPECT_EQ(sent.contains("until_ms") ? std::optional<std::int64_t>(sent["until_ms"]) : std::nullopt, c.untilMs);
    }
}

TEST_F(CloudTranscription, EveryFailureInItsOwnWords) {
    // Never attached to a store, so it has no capture or session to work with and must throw.
    ServerTranscriber unlinked(server.baseURL());
    EXPECT_THROW(unlinked.transcribe(store->audioDir() / "c.wav", CaptureLanguage::automatic(), {}), Unavailable);
    EXPECT_EQ(run("missing"), "unavailable: not a capture this device holds");
    insert({.id = "local", .noteID = "n", .orgID = org});
    EXPECT_EQ(run("local"), "unavailable: audio not on the server yet");
    EXPECT_TRUE(received().empty());  // nothing was asked

    // The row claims the upload but no object is stored, so this time the refusal comes from the
    // server.
    insert({.id = "up", .noteID = "n", .orgID = org, .audioUploaded = true});
    EXPECT_EQ(run("up"), "unavailable: server 404: no such object");
    storeObject(org + "/n/up.wav");
    EXPECT_EQ(run("up"), "");  // an empty transcript is a transcript
    server.control("capture/transcript", {{"ai_permission_required", true}});
    EXPECT_EQ(run("up"), "unavailable: ai_permission_required");
    // Each rule runs once, so the next one meets no leftover. A JSON body is reduced to its
    // "error" text, while the plain "oops" below is shown as it came.
    server.control("rules", {{"path", "api/transcribe"},
                             {"action", "refuse"},
                             {"status", 403},
                             {"body", R"({"error":"quota"})"},
                             {"times", 1}});
    EXPECT_EQ(run("up"), "unavailable: server 403: quota");
    server.control("rules",
                   {{"path", "api/transcribe"}, {"action", "refuse"}, {"status", 500}, {"body", "oops"}, {"times", 1}});
    EXPECT_EQ(run("up"), "unavailable: server 500: oops");
    // A 200 with no body is a failure, in contrast to the empty transcript accepted above.
    server.control("rules",
                   {{"path", "api/transcribe"}, {"action", "refuse"}, {"status", 200}, {"body", ""}, {"times", 1}});
    EXPECT_EQ(run("up"), "unavailable: server 200: ");
    EXPECT_EQ(Unavailable::permissionRequired(), Unavailable::permissionRequired());
    EXPECT_FALSE(Unavailable::server(1, "a") == Unavailable::server(1, "b"));
}

}  // namespace
