#include "Platform/Async/Cancelled.h"
#include "Platform/PropertyList/PropertyList.h"
#include "ZorurAza/Devices/ConnectivityRelay.h"
#include "ZorurAza/Devices/RelayDelivery.h"
#include "ZorurAza/Devices/RelayResponder.h"
#include "ZorurAza/Transcription/RelayError.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

using nlohmann::json;
using ZorurAza::CaptureLanguage;
using ZorurAza::ConnectivityRelay;
using ZorurAza::RelayError;
using ZorurAza::RelayInbox;
using ZorurAza::RelayMessage;

namespace {

// The host's channel to a paired phone, as a test plays it: reachable or
// not, a request already pending or not, and what happens on a send.
class PairedTransport : public ZorurAza::RelayTransport {
public:
    bool reachable = true;
    bool pending = false;
    std::function<void(const RelayMessage&)> onSend;
    std::vector<RelayMessage> sent;

    bool isReachable() const override { return reachable; }
    bool isPending(const std::string&) const override { return pending; }
    void send(const std::filesystem::path&, const RelayMessage& message) override {
        sent.push_back(message);
        if (onSend) onSend(message);
    }
};

// A clock that moves 100 seconds on every reading, so any wait of less runs
// out at its first check without real time passing.
ConnectivityRelay::Clock leapingClock() {
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    return [now] { return Platform::SystemTime(std::chrono::seconds(now->fetch_add(100))); };
}

json transcript(const std::string& capture, const std::string& text) {
    return {{"kind", "transcript"}, {"capture", capture}, {"text", text}};
}

class RelayTest : public ::testing::Test {
protected:
    std::filesystem::path recording(const std::string& capture) { return folder / (capture + ".wav"); }

    TestSupport::TemporaryFolder folder;
    RelayInbox inbox{folder / "relay"};
    PairedTransport transport;
    ConnectivityRelay relay{transport, inbox, 90, leapingClock()};
};

TEST(RelayMessageTest, ReadsOnlyValidMessages) {
    auto request = RelayMessage::transcribe("c1", CaptureLanguage::fromCode("de"));
    EXPECT_EQ(request.dictionary(),
              (std::map<std::string, std::string>{{"kind", "transcribe"}, {"capture", "c1"}, {"language", "de"}}));
    json dictionary(request.dictionary());
    EXPECT_EQ(RelayMessage::from(dictionary), request);

    EXPECT_EQ(RelayMessage::from({{"kind", "transcribe"}, {"capture", "c"}, {"language", "auto"}}),
              RelayMessage::transcribe("c", CaptureLanguage::automatic()));
    EXPECT_EQ(RelayMessage::from({{"kind", "failed"}, {"capture", "c"}, {"reason", 3}}),
              RelayMessage::failed("c", "the iPhone could not transcribe it"));
    EXPECT_EQ(RelayMessage::from({{"kind", "transcript"}, {"capture", "c"}, {"text", "hi"}, {"extra", 1}}),
              RelayMessage::transcript("c", "hi"));
    for (const json& invalid : {
             json{{"kind", "transcribe"}, {"capture", "c"}, {"language", "xx"}},
             json{{"kind", "transcribe"}, {"capture", "c"}},
             json{{"kind", "transcript"}, {"capture", "c"}},
             json{{"kind", "transcript"}, {"capture", ""}, {"text", "t"}},
             json{{"kind", "other"}, {"capture", "c"}},
             json{{"capture", "c"}, {"text", "t"}},
             json::array(),
         }) {
        EXPECT_EQ(RelayMessage::from(invalid), std::nullopt) << invalid;
    }
}

TEST_F(RelayTest, TheInboxKeepsOneBinaryPropertyListPerAnswer) {
    EXPECT_TRUE(inbox.isEmpty());
    inbox.put(RelayMessage::transcribe("c1", CaptureLanguage::automatic()));
    EXPECT_TRUE(inbox.isEmpty()) << "a request is not kept";
    inbox.put(RelayMessage::transcript("c1", "first"));
    inbox.put(RelayMessage::transcript("c1", "second"));
    EXPECT_EQ(inbox.answer("c1"), RelayMessage::transcript("c1", "second"));

    auto bytes = TestSupport::readFile(folder / "relay" / "c1.plist");
    EXPECT_TRUE(bytes.starts_with("bplist00"));
    auto seen = TestSupport::runToolOrThrow(
        {"python3", "-c", "import sys, json, plistlib; print(json.dumps(plistlib.loads(sys.stdin.buffer.read())))"},
        bytes);
    EXPECT_EQ(json::parse(seen), (json{{"kind", "transcript"}, {"capture", "c1"}, {"text", "second"}}));

    // Another writer's XML form reads too.
    TestSupport::writeFile(folder / "relay" / "c2.plist",
                           TestSupport::runToolOrThrow({"python3", "-c",
                                                        "import sys, plistlib; sys.stdout.buffer.write(plistlib.dumps("
                                                        "{'kind': 'failed', 'capture': 'c2'}))"}));
    EXPECT_EQ(inbox.answer("c2"), RelayMessage::failed("c2", "the iPhone could not transcribe it"));

    inbox.remove("c1");
    inbox.remove("c1");
    inbox.remove("c2");
    EXPECT_TRUE(inbox.isEmpty());
}

TEST_F(RelayTest, CaptureIdsThatAreNoPlainNameTouchNoFile) {
    TestSupport::writeFile(folder / "outside.plist", "keep");
    for (const std::string id : {"", ".", "..", "../outside", "a/b"}) {
        inbox.put(RelayMessage::transcript(id, "x"));
        EXPECT_EQ(inbox.answer(id), std::nullopt) << id;
        inbox.remove(id);
    }
    EXPECT_TRUE(inbox.isEmpty());
    EXPECT_EQ(TestSupport::readFile(folder / "outside.plist"), "keep");
}

TEST_F(RelayTest, ALeftoverOfAKilledWriteIsClearedWhenTheInboxIsMade) {
    // Without the clearing, this file would keep the relay "reachable" for ever.
    TestSupport::writeFile(folder / "relay" / ".c9.plist.Ab12Cd", "half");
    TestSupport::writeFile(folder / "relay" / "c8.plist", "kept: an answer of its own");
    RelayInbox reopened(folder / "relay");
    EXPECT_FALSE(std::filesystem::exists(folder / "relay" / ".c9.plist.Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(folder / "relay" / "c8.plist"));
    std::filesystem::remove(folder / "relay" / "c8.plist");
    transport.reachable = false;
    EXPECT_FALSE(relay.reachable());
}

TEST_F(RelayTest, AnAnswerAlreadyThereIsUsedWithoutAskingThePhone) {
    transport.reachable = false;
    EXPECT_FALSE(relay.reachable());
    relay.receive(transcript("c1", "kept text"));
    EXPECT_TRUE(relay.reachable()) << "an answer waits to be picked up";
    EXPECT_EQ(relay.transcribe(recording("c1"), CaptureLanguage::automatic()), "kept text");
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(inbox.isEmpty());
    try {
        relay.transcribe(recording("c1"), CaptureLanguage::automatic());
        FAIL() << "no phone and no answer";
    } catch (const RelayError& error) {
        EXPECT_EQ(error, RelayError::notNear());
        EXPECT_STREQ(error.what(), "no iPhone near");
    }
}

TEST_F(RelayTest, TheRequestGoesOutAndTheAnswerComesBack) {
    std::vector<std::jthread> phone;
    ConnectivityRelay patient(transport, inbox, 3600);
    transport.onSend = [&](const RelayMessage& request) {
        phone.emplace_back([&patient, request] { patient.receive(transcript(request.capture(), "hello")); });
    };
    EXPECT_EQ(patient.transcribe(recording("c1"), CaptureLanguage::fromCode("fr")), "hello");
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0], RelayMessage::transcribe("c1", CaptureLanguage::fromCode("fr")));
    phone.clear();
    EXPECT_TRUE(inbox.isEmpty());
}

TEST_F(RelayTest, APendingRequestIsNotSentAgain) {
    transport.pending = true;
    ConnectivityRelay patient(transport, inbox, 3600);
    std::jthread phone;
    std::atomic<bool> asked{false};
    std::jthread caller([&] {
        EXPECT_EQ(patient.transcribe(recording("c1"), CaptureLanguage::automatic()), "late but here");
        asked = true;
    });
    phone = std::jthread([&] { patient.receive(transcript("c1", "late but here")); });
    caller.join();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(RelayTest, ALateAnswerIsKeptForTheNextTranscription) {
    try {
        relay.transcribe(recording("c1"), CaptureLanguage::automatic());
        FAIL() << "the phone is mute";
    } catch (const RelayError& error) {
        EXPECT_EQ(error, RelayError::noAnswer(90));
        EXPECT_STREQ(error.what(), "the iPhone did not answer within 90 s");
    }
    std::vector<std::string> unclaimed;
    relay.setOnAnswer([&](const std::string& capture) { unclaimed.push_back(capture); });
    relay.receive(transcript("c1", "late"));
    EXPECT_EQ(unclaimed, std::vector<std::string>{"c1"});
    EXPECT_FALSE(inbox.isEmpty());

    transport.reachable = false;
    EXPECT_EQ(relay.transcribe(recording("c1"), CaptureLanguage::automatic()), "late");
    EXPECT_TRUE(inbox.isEmpty());
    EXPECT_EQ(transport.sent.size(), 1u);
}

TEST_F(RelayTest, ThePhonesFailureAndAStrayRequestAreThrown) {
    relay.receive({{"kind", "failed"}, {"capture", "c1"}});
    try {
        relay.transcribe(recording("c1"), CaptureLanguage::automatic());
        FAIL();
    } catch (const RelayError& error) {
        EXPECT_EQ(error, RelayError::phone("the iPhone could not transcribe it"));
        EXPECT_STREQ(error.what(), "the iPhone could not transcribe it: the iPhone could not transcribe it");
    }
    EXPECT_TRUE(inbox.isEmpty());

    TestSupport::writeFile(folder / "relay" / "c2.plist",
                           Platform::toString(Platform::PropertyList::binary(
                               {{"kind", "transcribe"}, {"capture", "c2"}, {"language", "auto"}})));
    EXPECT_THROW(
        try { relay.transcribe(recording("c2"), CaptureLanguage::automatic()); } catch (const RelayError& error) {
            EXPECT_EQ(error, RelayError::unexpected());
            throw;
        },
        RelayError);
}

TEST_F(RelayTest, ReceivedRequestsAndUnsafeIdsAreNotKept) {
    int calls = 0;
    relay.setOnAnswer([&](const std::string&) { ++calls; });
    relay.receive({{"kind", "transcribe"}, {"capture", "c1"}, {"language", "auto"}});
    relay.receive({{"kind", "nonsense"}});
    EXPECT_EQ(calls, 0);
    relay.receive(transcript("../c1", "x"));
    EXPECT_TRUE(inbox.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(folder / "c1.plist"));
}

TEST_F(RelayTest, AStopRequestEndsTheWait) {
    ConnectivityRelay patient(transport, inbox, 3600);
    std::stop_source stop;
    transport.onSend = [&](const RelayMessage&) { stop.request_stop(); };
    EXPECT_THROW(patient.transcribe(recording("c1"), CaptureLanguage::automatic(), stop.get_token()),
                 Platform::Cancelled);
}

// The phone's leg as a test sets it.
class ScriptedLeg : public ZorurAza::TranscriptionLeg {
public:
    ZorurAza::LegOutcome outcome = ZorurAza::LegOutcome::text("hello");
    mutable int calls = 0;
    mutable std::optional<ZorurAza::Privacy> privacy;
    mutable std::optional<CaptureLanguage> language;

    std::string name() const override { return "phone-speech"; }
    ZorurAza::LegOutcome transcribe(const std::filesystem::path&, ZorurAza::Privacy asked,
                                    const CaptureLanguage& spoken, std::stop_token) const override {
        ++calls;
        privacy = asked;
        language = spoken;
        return outcome;
    }
};

TEST_F(RelayTest, ThePhoneAnswersWithItsOwnLeg) {
    ScriptedLeg leg;
    ZorurAza::RelayResponder responder(leg);
    auto file = folder / "c1.wav";
    TestSupport::writeFile(file, std::string(1000, '\0'));
    json request = {{"kind", "transcribe"}, {"capture", "c1"}, {"language", "es"}};

    struct Case {
        ZorurAza::LegOutcome outcome;
        RelayMessage answer;
    };
    for (const auto& [outcome, answer] : {
             Case{ZorurAza::LegOutcome::text("  hola \n"), RelayMessage::transcript("c1", "hola")},
             Case{ZorurAza::LegOutcome::text("[music]"), RelayMessage::failed("c1", "no speech recognized")},
             Case{ZorurAza::LegOutcome::unavailable("private captures stay here"),
                  RelayMessage::failed("c1", "private captures stay here")},
             Case{ZorurAza::LegOutcome::failed("engine broke"), RelayMessage::failed("c1", "engine broke")},
         }) {
        leg.outcome = outcome;
        EXPECT_EQ(responder.answer(file, request), answer) << outcome.value;
    }
    EXPECT_EQ(leg.privacy, ZorurAza::Privacy::private_);
    EXPECT_EQ(leg.language, CaptureLanguage::fromCode("es"));

    leg.calls = 0;
    TestSupport::writeFile(file, std::string(44, '\0'));
    EXPECT_EQ(responder.answer(file, request), RelayMessage::failed("c1", "no speech recognized"));
    EXPECT_EQ(leg.calls, 0) << "a header-only recording is not transcribed";

    EXPECT_EQ(responder.answer(file, {{"kind", "transcribe"}, {"capture", "c1"}, {"language", "xx"}}), std::nullopt);
    EXPECT_EQ(responder.answer(file, transcript("c1", "t")), std::nullopt);
}

TEST(RelayDeliveryTest, WaitsInStepsUntilTheConditionClearsOrTheLimit) {
    double virtualNow = 0;
    int sleeps = 0;
    ZorurAza::RelayDelivery::Clock clock{
        [&] {
            return Platform::SystemTime(
                std::chrono::duration_cast<Platform::SystemTime::duration>(std::chrono::duration<double>(virtualNow)));
        },
        [&](double seconds, std::stop_token) {
            ++sleeps;
            virtualNow += seconds;
        }};
    EXPECT_TRUE(ZorurAza::RelayDelivery::wait(
        10, 0.5, [] { return false; }, clock));
    EXPECT_EQ(sleeps, 0);

    EXPECT_FALSE(ZorurAza::RelayDelivery::wait(
        10, 0.5, [] { return true; }, clock));
    EXPECT_EQ(sleeps, 20) << "about the limit";

    sleeps = 0;
    int checks = 0;
    EXPECT_TRUE(ZorurAza::RelayDelivery::wait(
        10, 0.5, [&] { return ++checks < 4; }, clock));
    EXPECT_EQ(sleeps, 3);
}

}  // namespace
