#include "ServerFixture.h"

#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Seal/Seal.h"

namespace {

using ZorurAza::Privacy;
using ZorurAza::ServerNotes;

class SyncRun : public TestSupport::ServerFixture {
protected:
    SyncRun() {
        notes->setPersonKey([this](ZorurAza::Session&, const ZorurAza::SupabaseHTTP&) { return personKey; });
    }
    std::vector<std::string> opsSince(std::size_t before) {
        std::vector<std::string> ops;
        const auto all = received();
        for (std::size_t i = before; i < all.size(); ++i)
            ops.push_back(all[i]["op"].get<std::string>() + ":" + all[i].value("capture_id", ""));
        return ops;
    }
    std::optional<Platform::Bytes> personKey = Platform::Bytes(32, 6);
};

TEST_F(SyncRun, WithoutAWebOriginNothingIsSent) {
    ServerNotes bare(*store, std::nullopt);
    const auto before = server.log();
    EXPECT_THROW(bare.sync(session, *http, nullptr), ServerNotes::Refused);
    EXPECT_EQ(server.log(), before);
}

TEST_F(SyncRun, AnEmptyStoreReportsTwiceThenLists) {
    EXPECT_EQ(notes->sync(session, *http, nullptr), ZorurAza::SyncOutcome{});
    EXPECT_EQ(opsSince(0), (std::vector<std::string>{"report:", "report:"}));
    const auto log = server.log();
    EXPECT_LT(log.rfind("POST api/watch/capture"), log.rfind("GET api/watch/capture"));
}

TEST_F(SyncRun, CapturesOldestFirstRefusalsStayWithTheirCapture) {
    clockNow = 5000;
    insert({.id = "later",
            .state = "transcribed",
            .startedAt = 2000,
            .noteID = "later",
            .orgID = org,
            .rawTranscript = "two"});
    insert({.id = "first",
            .state = "transcribed",
            .startedAt = 1000,
            .noteID = "first",
            .orgID = org,
            .rawTranscript = "one"});
    insert({.id = "foreign",
            .state = "transcribed",
            .noteID = "foreign",
            .orgID = "someone-elses-org",
            .rawTranscript = "x"});
    insert({.id = "secret",
            .state = "transcribed",
            .startedAt = 3000,
            .noteID = "secret",
            .orgID = org,
            .rawTranscript = "hush"});
    insert({.id = "rec", .state = "recording", .noteID = "rec", .orgID = org});
    store->keepNote("secret", TestSupport::keptNote("secret", Privacy::private_));
    for (const char* id : {"later", "first", "foreign", "secret", "rec"})
        writeAudio(std::string(id) + ".wav", std::string(2000, 'a'));

    const auto outcome = notes->sync(session, *http, nullptr);
    const std::vector<std::string> expected{"report:",     "audio:first",  "aside:first", "create:first", "audio:later",
                                            "aside:later", "create:later", "seal:secret", "report:"};
    EXPECT_EQ(opsSince(0), expected);
    EXPECT_EQ(outcome.notesSent, 3);
    EXPECT_EQ(outcome.audioUploaded, 3);
    EXPECT_EQ(outcome.capturesWritten, 2);
    EXPECT_EQ(outcome.refused, 1);
    // Its privacy could not be looked up in an org the person is no member of.
    EXPECT_EQ(outcome.failures.at("foreign"),
              "the note's current privacy could not be established; the capture stays on the Watch");
    // Nothing of the private note left readable: its transcript opens with the person key only.
    const auto sealed = server.control("capture/sealed")["secret"][0]["ciphertext"].get<std::string>();
    EXPECT_EQ(ZorurAza::Seal::openCapture(*personKey, org, "secret", "secret", sealed).raw, "hush");
    EXPECT_FALSE(server.control("capture/texts").contains("secret"));
}

TEST_F(SyncRun, ALostSignInEndsTheRunBeforeTheSecondReportAndTheListing) {
    insert({.id = "c", .state = "transcribed", .noteID = "c", .orgID = org, .rawTranscript = "x"});
    writeAudio("c.wav", "a");
    server.control(
        "rules",
        {{"path", "api/watch/capture"}, {"method", "POST"}, {"action", "refuse"}, {"status", 401}, {"skip", 1}});
    EXPECT_THROW(notes->sync(session, *http, nullptr), ZorurAza::AuthError);
    EXPECT_EQ(server.log().find("GET api/watch/capture"), std::string::npos);
}

}  // namespace
