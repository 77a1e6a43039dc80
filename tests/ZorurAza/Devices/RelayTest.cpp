/*
 * Plays both ends of handing a transcription to a paired phone. transcribe() takes an answer
 * already in the inbox, or else sends a request unless one is pending, and waits; receive() writes
 * the answer to the inbox as a property list before it wakes the waiter, and transcribe() removes
 * the answer it used. Clocks passed to the relay let limits run out without real time and give
 * tests a hook in the middle of a wait. The last tests cover the phone's side, which turns a
 * request into an answer, and the stepwise delivery wait.
 */
#include "Platform/Async/Cancelled.h"
#include "Platform/Files/UniqueFd.h"
#include "Platform/PropertyList/PropertyList.h"
#include "ZorurAza/Devices/ConnectivityRelay.h"
#include "ZorurAza/Devices/RelayDelivery.h"
#include "ZorurAza/Devices/RelayResponder.h"
#include "ZorurAza/Transcription/RelayError.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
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
    // Gives the same reply for any capture; the tests that set it deal with a single one.
    bool isPending(const std::string&) const override { return pending; }
    // Records the message before running the hook, so a hook that looks at sent finds its own
    // request there.
    void send(const std::filesystem::path&, const RelayMessage& message) override {
        sent.push_back(message);
        if (onSend) onSend(message);
    }
};

// A clock that moves 100 seconds on every reading, so any wait of less runs
// out at its first check without real time passing.
ConnectivityRelay::Clock leapingClock() {
    // Readings give 0, 100, 200 and so on. A 90 second wait begun at 0 is over at the next
    // reading, 100. The counter is shared so that copies of the clock go on from one another, and
    // atomic so that threads may read it.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    return [now] { return Platform::SystemTime(std::chrono::seconds(now->fetch_add(100))); };
}

// The loose dictionary form in which an answer reaches receive(), not a checked RelayMessage.
json transcript(const std::string& capture, const std::string& text) {
    return {{"kind", "transcript"}, {"capture", capture}, {"text", text}};
}

class RelayTest : public ::testing::Test {
protected:
    std::filesystem::path recording(const std::string& capture) { return folder / (capture + ".wav"); }

    TestSupport::TemporaryFolder folder;
    // Order matters among these members: the inbox needs the folder, and the relay is built from
    // the transport and the inbox.
    RelayInbox inbox{folder / "relay"};
    PairedTransport transport;
    ConnectivityRelay relay{transport, inbox, 90, leapingClock()};
};

// A message survives the trip through its dictionary. Reading ignores extra fields and replaces a
// failure reason that is not text, but refuses a missing or unknown language, a missing text, an
// empty capture and an unknown kind.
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

// A capture has one file, so a second answer replaces the first. Requests are passed over, as the
// inbox holds answers alone.
TEST_F(RelayTest, TheInboxKeepsOneBinaryPropertyListPerAnswer) {
    EXPECT_TRUE(inbox.isEmpty());
    inbox.put(RelayMessage::transcribe("c1", CaptureLanguage::automatic()));
    EXPECT_TRUE(inbox.isEmpty()) << "a request is not kept";
    inbox.put(RelayMessage::transcript("c1", "first"));
    inbox.put(RelayMessage::transcript("c1", "second"));
    EXPECT_EQ(inbox.answer("c1"), RelayMessage::transcript("c1", "second"));

    auto bytes = TestSupport::readFile(folder / "relay" / "c1.plist");
    EXPECT_TRUE(bytes.starts_with("bplist00"));
    // Python's plistlib reads the file as an independent witness; the inbox's own reader would
    // accept its own mistakes.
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

    // Removing the same answer twice does no harm.
    inbox.remove("c1");
    inbox.remove("c1");
    inbox.remove("c2");
    EXPECT_TRUE(inbox.isEmpty());
}

// An id becomes part of a file name. "../outside" would lead from the relay folder to
// outside.plist beside it, which is why a file is placed there and must stay untouched by put(),
// answer() and remove().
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
    // The fixture's inbox was made before the leftover was planted, so a second one over the same
    // folder is needed to see the clearing. It goes by the name: c8.plist stays although its
    // content is no property list.
    RelayInbox reopened(folder / "relay");
    EXPECT_FALSE(std::filesystem::exists(folder / "relay" / ".c9.plist.Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(folder / "relay" / "c8.plist"));
    // With this file gone and the phone out of reach, nothing but the leftover could still make
    // the relay reachable.
    std::filesystem::remove(folder / "relay" / "c8.plist");
    transport.reachable = false;
    EXPECT_FALSE(relay.reachable());
}

TEST_F(RelayTest, AnAnswerAlreadyThereIsUsedWithoutAskingThePhone) {
    transport.reachable = false;
    EXPECT_FALSE(relay.reachable());
    // Nobody waits for c1 yet, so the answer goes to the inbox and stays there.
    relay.receive(transcript("c1", "kept text"));
    EXPECT_TRUE(relay.reachable()) << "an answer waits to be picked up";
    EXPECT_EQ(relay.transcribe(recording("c1"), CaptureLanguage::automatic()), "kept text");
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(inbox.isEmpty());
    try {
        // The first call used the answer up, so this one needs the phone, which is not reachable.
        relay.transcribe(recording("c1"), CaptureLanguage::automatic());
        FAIL() << "no phone and no answer";
    } catch (const RelayError& error) {
        EXPECT_EQ(error, RelayError::notNear());
        EXPECT_STREQ(error.what(), "no iPhone near");
    }
}

TEST_F(RelayTest, TheRequestGoesOutAndTheAnswerComesBack) {
    std::vector<std::jthread> phone;
    // No leaping clock here, and an hour's limit, so that the answer is what ends the wait.
    ConnectivityRelay patient(transport, inbox, 3600);
    transport.onSend = [&](const RelayMessage& request) {
        // The thread takes a copy of the request, since it may run after the hook has returned and
        // the reference is gone. Answering from another thread lets transcribe() go on to its
        // wait.
        phone.emplace_back([&patient, request] { patient.receive(transcript(request.capture(), "hello")); });
    };
    EXPECT_EQ(patient.transcribe(recording("c1"), CaptureLanguage::fromCode("fr")), "hello");
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0], RelayMessage::transcribe("c1", CaptureLanguage::fromCode("fr")));
    // Joins the phone's thread. It may still be inside receive() after the waiter has returned,
    // and must be done before the inbox is checked.
    phone.clear();
    EXPECT_TRUE(inbox.isEmpty());
}

// The answer may come before the caller starts waiting or during the wait. Both orders must give
// the text, and in neither may a request go out.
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

// The first call sends a request and gives up after 90 virtual seconds. The answer then arrives
// with no waiter, is kept and announced, and serves the second call even though the phone is out
// of reach.
TEST_F(RelayTest, ALateAnswerIsKeptForTheNextTranscription) {
    try {
        relay.transcribe(recording("c1"), CaptureLanguage::automatic());
        FAIL() << "the phone is mute";
    } catch (const RelayError& error) {
        EXPECT_EQ(error, RelayError::noAnswer(90));
        EXPECT_STREQ(error.what(), "the iPhone did not answer within 90 s");
    }
    std::vector<std::string> unclaimed;
    // Called when an answer arrives that no transcription is waiting for, with the capture's id.
    relay.setOnAnswer([&](const std::string& capture) { unclaimed.push_back(capture); });
    relay.receive(transcript("c1", "late"));
    EXPECT_EQ(unclaimed, std::vector<std::string>{"c1"});
    EXPECT_FALSE(inbox.isEmpty());

    transport.reachable = false;
    EXPECT_EQ(relay.transcribe(recording("c1"), CaptureLanguage::automatic()), "late");
    EXPECT_TRUE(inbox.isEmpty());
    // The one request is the first call's; the second found its answer in the inbox.
    EXPECT_EQ(transport.sent.size(), 1u);
}

// A failure from the phone is thrown and its file removed, so that it does not meet the next
// attempt again. The message repeats itself because the default reason equals the prefix.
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

    // put() does not keep requests, so the file is written directly to bring one before
    // transcribe().
    TestSupport::writeFile(folder / "relay" / "c2.plist",
                           Platform::toString(Platform::PropertyList::binary(
                               {{"kind", "transcribe"}, {"capture", "c2"}, {"language", "auto"}})));
    // The inner handler checks which error it is and throws it on, as EXPECT_THROW by itself sees
    // just the type.
    EXPECT_THROW(
        try { relay.transcribe(recording("c2"), CaptureLanguage::automatic()); } catch (const RelayError& error) {
            EXPECT_EQ(error, RelayError::unexpected());
            throw;
        },
        RelayError);
}

// A request or an unreadable message triggers no announcement. The id "../c1" would end up as
// c1.plist in the folder above the relay's.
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

TEST_F(RelayTest, AnswersAPropertyListCannotCarryWholeAreRefusedNotChanged) {
    // Written through libplist's C strings, "hello\0world" came back as
    // "hello", and an id that is not UTF-8 as another id.
    inbox.put(RelayMessage::transcript("c1", std::string("hello\0world", 11)));
    inbox.put(RelayMessage::failed("c1", "bad \xFF byte"));
    inbox.put(RelayMessage::transcript("c\xFF", "text"));
    // Nothing at all is stored: a shortened text would pass for the phone's full answer.
    EXPECT_EQ(inbox.answer("c1"), std::nullopt);
    EXPECT_TRUE(inbox.isEmpty());

    // Text that must come through whole: two-byte letters, a character beyond the basic plane and
    // the line separator.
    const std::string whole = "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80 \xE2\x80\xA8 end";
    inbox.put(RelayMessage::transcript("c1", whole));
    EXPECT_EQ(inbox.answer("c1"), RelayMessage::transcript("c1", whole));
}

// Each planted file carries a name the inbox would look up but breaks one condition for being that
// capture's answer. All must read as none, without a crash and without blocking.
TEST_F(RelayTest, AFileThatIsNoAnswerOfItsCaptureReadsAsNone) {
    const auto file = [&](const std::string& capture) { return folder / "relay" / (capture + ".plist"); };
    const auto binary = [](const json& value) { return Platform::toString(Platform::PropertyList::binary(value)); };
    // Another capture's answer under this name would be taken and its own
    // file removed, leaving this one for ever.
    TestSupport::writeFile(file("c1"), binary(transcript("c2", "not yours")));
    // A key holding U+0000 made libplist abort the process at every read.
    // {"kind\0x": "text"}: three objects, their offsets, the trailer.
    const std::string objects = std::string("bplist00\xD1\x01\x02\x56kind\0x\x54text", 23);
    const std::string trailer = std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" +
                                std::string(8, '\0') + std::string(7, '\0') + "\x17";
    // The three offsets follow from the lengths: the dictionary starts at 8 after the header, its
    // key at 8 + 3 = 0x0B and the value at 0x0B + 7 = 0x12. The value takes 5 bytes, so the
    // objects end at 0x17 = 23, where the trailer says the offsets begin.
    TestSupport::writeFile(file("c3"), objects + "\x08\x0B\x12" + trailer);
    // Nesting: nothing of an answer nests, so a deep list is not parsed.
    std::string nested = "<plist>";
    // 20,000 levels, never closed. A parser that calls itself for each level could run out of
    // stack.
    for (int i = 0; i < 20'000; ++i)
        nested += "<array>";
    TestSupport::writeFile(file("c4"), nested);
    // The text is a dictionary here, not a string.
    TestSupport::writeFile(file("c5"), binary({{"kind", "transcript"}, {"capture", "c5"}, {"text", {{"x", "y"}}}}));
    // The text alone fills the bound, so together with its keys and framing the file is over it.
    TestSupport::writeFile(file("c6"), binary(transcript("c6", std::string(RelayInbox::maxAnswerBytes, 'a'))));
    // Not the inbox's own file: a FIFO would block the read for good, and a
    // link would read a file from elsewhere.
    ASSERT_EQ(::mkfifo(file("c7").c_str(), 0600), 0);
    TestSupport::writeFile(folder / "elsewhere.plist", binary(transcript("c8", "from elsewhere")));
    std::filesystem::create_symlink(folder / "elsewhere.plist", file("c8"));
    // The reads run on a task of their own, so that one stuck on the FIFO shows up as a timeout
    // instead of hanging the test.
    auto reading = std::async(std::launch::async, [&] {
        for (const char* capture : {"c1", "c3", "c4", "c5", "c6", "c7", "c8"})
            EXPECT_EQ(inbox.answer(capture), std::nullopt) << capture;
    });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "a read blocked";
        // Opening the writing end completes a reader's blocked open, and closing it gives the
        // reader an end of file, so reading.get() below can return.
        Platform::UniqueFd writer(::open(file("c7").c_str(), O_WRONLY | O_CLOEXEC));  // lets it go
    }
    reading.get();
    // An answer just within the bound is read whole.
    const auto large = transcript("c9", std::string(RelayInbox::maxAnswerBytes - 200, 'a'));
    TestSupport::writeFile(file("c9"), binary(large));
    EXPECT_EQ(inbox.answer("c9"), RelayMessage::from(large));
}

// 1e10 seconds are 1e19 nanoseconds, more than the roughly 9.2e18 a signed 64-bit count can hold.
// Cancelled is the expected end: it shows that the wait was still going on when the stop came,
// where noAnswer would mean it had given up.
TEST_F(RelayTest, AWaitTooLongForTheClockIsAWaitForEver) {
    // Converted to nanoseconds unchecked, 1e10 seconds overflowed into a
    // deadline already past: the call gave up at once with noAnswer.
    for (const double wait : {1e10, 1e300}) {
        std::stop_source stop;
        int readings = 0;
        // The second reading is the wait's first look at the time left; the
        // stop request then ends a wait that is still running.
        ConnectivityRelay patient(transport, inbox, wait, [&] {
            if (++readings == 2) stop.request_stop();
            // Time stands still, so no limit can run out however often the clock is read.
            return Platform::SystemTime(std::chrono::seconds(1'800'000'000));
        });
        EXPECT_THROW(patient.transcribe(recording("c1"), CaptureLanguage::automatic(), stop.get_token()),
                     Platform::Cancelled)
            << wait;
    }
}

TEST_F(RelayTest, AnAnswerIsKeptBeforeItsWaiterIsWoken) {
    // So that it is on disk before anyone acts on it. The phone answers
    // while the waiting transcription holds its own lock (at its second
    // reading of the clock), so no wake can happen yet: the answer's file
    // must arrive all the same. Woken first, it would never arrive here.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const Platform::UniqueFd closeWatch(watch);
    // Watches for a file being renamed into the folder, which is how an answer gets its final
    // name. The watch must be in place before the phone answers, or the event would be missed.
    ASSERT_GE(::inotify_add_watch(watch, (folder / "relay").c_str(), IN_MOVED_TO), 0);
    std::jthread phone;
    bool keptFirst = false;
    int readings = 0;
    // Set once the relay exists. The clock hook uses it at the second reading, which falls inside
    // transcribe(), so it is filled in by then.
    ConnectivityRelay* relayOfPhone = nullptr;
    ConnectivityRelay patient(transport, inbox, 3600, [&] {
        if (++readings == 2) {
            phone = std::jthread([&] { relayOfPhone->receive(transcript("c1", "hello")); });
            // poll gives 1 as soon as the file has arrived and 0 after ten seconds without it. The
            // waiter is stuck in this hook all the while, so the file cannot have depended on it.
            pollfd arrival{watch, POLLIN, 0};
            keptFirst = ::poll(&arrival, 1, 10'000) == 1;  // at once, or never
        }
        return Platform::SystemTime(std::chrono::seconds(1'800'000'000));
    });
    relayOfPhone = &patient;
    EXPECT_EQ(patient.transcribe(recording("c1"), CaptureLanguage::automatic()), "hello");
    EXPECT_TRUE(keptFirst);
    // Assigning an empty jthread joins the old one, so receive() has finished before the inbox is
    // checked.
    phone = {};
    EXPECT_TRUE(inbox.isEmpty());
}

// The stop comes while the request is being sent, before the wait proper. The wait must still
// notice it, or the call would last the full hour.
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
    // Mutable, like the two below, because transcribe() is const and still has to record how it
    // was called.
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

// The responder trims the leg's text, turns a text without speech into a failure and passes on the
// reason of an unavailable or failed leg. It refers to the leg rather than copying it, so a
// changed outcome takes effect in the next answer.
TEST_F(RelayTest, ThePhoneAnswersWithItsOwnLeg) {
    ScriptedLeg leg;
    ZorurAza::RelayResponder responder(leg);
    auto file = folder / "c1.wav";
    // Well beyond the 44 bytes that count as a mere header further down, so the leg is really
    // asked.
    TestSupport::writeFile(file, std::string(1000, '\0'));
    json request = {{"kind", "transcribe"}, {"capture", "c1"}, {"language", "es"}};

    struct Case {
        ZorurAza::LegOutcome outcome;
        RelayMessage answer;
    };
    for (const auto& [outcome, answer] : {
             Case{ZorurAza::LegOutcome::text("  hola \n"), RelayMessage::transcript("c1", "hola")},
             // Unicode's white space and line ends: no-break and ideographic
             // spaces, the line separator.
             Case{ZorurAza::LegOutcome::text("\xC2\xA0\xE3\x80\x80hola\xE2\x80\xA8\xC2\xA0"),
                  RelayMessage::transcript("c1", "hola")},
             Case{ZorurAza::LegOutcome::text("[music]"), RelayMessage::failed("c1", "no speech recognized")},
             Case{ZorurAza::LegOutcome::unavailable("private captures stay here"),
                  RelayMessage::failed("c1", "private captures stay here")},
             Case{ZorurAza::LegOutcome::failed("engine broke"), RelayMessage::failed("c1", "engine broke")},
         }) {
        leg.outcome = outcome;
        EXPECT_EQ(responder.answer(file, request), answer) << outcome.value;
    }
    // The request carries no privacy, and the leg is asked with private_ all the same.
    EXPECT_EQ(leg.privacy, ZorurAza::Privacy::private_);
    EXPECT_EQ(leg.language, CaptureLanguage::fromCode("es"));

    leg.calls = 0;
    TestSupport::writeFile(file, std::string(44, '\0'));
    EXPECT_EQ(responder.answer(file, request), RelayMessage::failed("c1", "no speech recognized"));
    EXPECT_EQ(leg.calls, 0) << "a header-only recording is not transcribed";

    // An invalid request, or a message that is none, gets no answer at all, not even a failure.
    EXPECT_EQ(responder.answer(file, {{"kind", "transcribe"}, {"capture", "c1"}, {"language", "xx"}}), std::nullopt);
    EXPECT_EQ(responder.answer(file, transcript("c1", "t")), std::nullopt);
}

// The condition means "still waiting": wait() gives true once it turns false and false when the
// limit is reached. Sleeping moves the virtual time, so the test takes no real time.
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
    // The condition is checked before the first sleep, so one that is already clear costs no time.
    EXPECT_TRUE(ZorurAza::RelayDelivery::wait(
        10, 0.5, [] { return false; }, clock));
    EXPECT_EQ(sleeps, 0);

    EXPECT_FALSE(ZorurAza::RelayDelivery::wait(
        10, 0.5, [] { return true; }, clock));
    // Ten seconds in steps of 0.5 make 20 sleeps.
    EXPECT_EQ(sleeps, 20) << "about the limit";

    sleeps = 0;
    int checks = 0;
    // Checks 1 to 3 still hold and the fourth clears, with a sleep between each two: 3 sleeps. The
    // virtual time already stands at about 10 here, so the limit has to count from the start of
    // this wait.
    EXPECT_TRUE(ZorurAza::RelayDelivery::wait(
        10, 0.5, [&] { return ++checks < 4; }, clock));
    EXPECT_EQ(sleeps, 3);
}

}  // namespace
