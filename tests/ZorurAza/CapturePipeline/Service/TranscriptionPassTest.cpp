/*
 * Runs transcribePending() over rows of a real store with scripted legs and checks what each
 * outcome leaves in the row, the meta entries and the log. A text closes the capture as
 * transcribed. Silence either closes it with an empty transcript or leaves it for a later pass,
 * and a pass without a result counts an attempt and records why. PassPrivacy swaps FakeNotes for
 * the real ServerNotes to count how often the server is asked about private notes.
 */
#include "ServiceFixture.h"

#include "ZorurAza/ServerNotes/ServerNotes.h"

namespace {

using TestSupport::ScriptedLeg;
using ZorurAza::CaptureState;
using ZorurAza::LegOutcome;
using ZorurAza::Privacy;

class TranscriptionPass : public TestSupport::ServiceFixture {};

TEST_F(TranscriptionPass, ATextMarksTheCaptureTranscribedAndTellsTheServerSide) {
    recorded("c", 4000);
    auto& service = make({ScriptedLeg::saying("device", LegOutcome::text("  hello there \n"))});
    service.transcribePending();
    const auto c = capture("c");
    EXPECT_EQ(c.state, CaptureState::transcribed);
    // The transcript is trimmed, while `heardTranscript` below keeps the leg's words with their
    // original spaces and line break.
    EXPECT_EQ(c.rawTranscript, "hello there");
    EXPECT_EQ(c.transcribedBy, "device");
    EXPECT_EQ(c.heardTranscript, "  hello there \n");
    // The marker of a begun transcription is removed once the text is stored; a pass that ends
    // without one leaves it in place.
    EXPECT_FALSE(store->meta("transcription_begun:c"));
    EXPECT_EQ(notes->told, std::vector<std::string>{"c"});

    const auto begin = eventsNamed("transcribe_begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0], (nlohmann::json{{"capture", "c"}, {"attempts", 0}, {"duration_ms", 4000}}));
    const auto end = eventsNamed("transcribe_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0]["capture"], "c");
    EXPECT_EQ(end[0]["state"], "transcribed");
    // The time taken differs from run to run, so only its type is checked.
    EXPECT_TRUE(end[0]["ms"].is_number_integer());
}

// A device leg that heard nothing, then the cloud leg when the chain has one.
TEST_F(TranscriptionPass, SilenceIsLeftForTheCloudOnlyOnALongEnoughStandardRecording) {
    struct Case {
        const char* name;
        std::int64_t durationMs;
        Privacy privacy;
        bool withCloud;
        LegOutcome cloud;
        bool closed;
        const char* by;  // the leg that heard nothing, when closed
    };
    const auto unavailable = LegOutcome::unavailable("not_on_server_yet");
    // The limit is exclusive: at 3000 ms silence from the device closes the capture, at 3001 ms it
    // waits for the cloud. Waiting also needs a cloud leg in the chain and a note that is not
    // private; 60000 ms does not help if either is missing. The text "[silence]" from the cloud
    // counts as hearing nothing, so the last case closes under the cloud's name.
    const std::vector<Case> cases{
        {"3000 ms is not enough", 3000, Privacy::standard, true, unavailable, true, "device"},
        {"3001 ms waits for the cloud", 3001, Privacy::standard, true, unavailable, false, nullptr},
        {"a private note is closed", 60000, Privacy::private_, true, unavailable, true, "device"},
        {"no cloud leg to wait for", 60000, Privacy::standard, false, unavailable, true, "device"},
        {"the cloud heard nothing too", 60000, Privacy::standard, true, LegOutcome::text("[silence]"), true, "cloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the id "c", so the previous row has to go before the next is inserted.
        store->db()->run("delete from capture");
        recorded("c", c.durationMs);
        std::vector<std::shared_ptr<const ZorurAza::TranscriptionLeg>> legs{
            ScriptedLeg::saying("device", LegOutcome::text(""))};
        if (c.withCloud) legs.push_back(ScriptedLeg::saying("cloud", c.cloud));
        auto& service = make(legs);
        // Must follow make(), which has just installed a new FakeNotes with no privacies.
        notes->privacies.insert_or_assign("c", c.privacy);
        service.transcribePending();
        const auto stored = capture("c");
        if (c.closed) {
            EXPECT_EQ(stored.state, CaptureState::transcribed);
            // Closed silence is an empty transcript and not a missing one. Nothing is kept as
            // heard, and it does not count as a failed attempt.
            EXPECT_EQ(stored.rawTranscript, "");
            EXPECT_EQ(stored.transcribedBy, c.by);
            EXPECT_EQ(stored.heardTranscript, std::nullopt);
            EXPECT_EQ(stored.attempts, 0);
        } else {
            EXPECT_EQ(stored.state, CaptureState::recorded);
            EXPECT_EQ(stored.attempts, 1);
            // The trail names the legs in the order they were tried, joined by "; ".
            EXPECT_EQ(stored.lastError, "device: no speech recognized; cloud: unavailable (not_on_server_yet)");
        }
    }
}

TEST_F(TranscriptionPass, NoTextFromAnyLegCountsAnAttemptWithTheTrail) {
    recorded("c", 5000);
    // Held in a variable so that its calls can be counted after the second pass.
    auto device = ScriptedLeg::saying("device", LegOutcome::text(""));
    auto& service = make({device, ScriptedLeg::saying("phone", LegOutcome::unavailable("no iPhone near")),
                          ScriptedLeg::saying("cloud", LegOutcome::failed("timed out"))});
    service.transcribePending();
    auto c = capture("c");
    EXPECT_EQ(c.state, CaptureState::recorded);
    EXPECT_EQ(c.attempts, 1);
    EXPECT_EQ(c.lastError,
              "device: no speech recognized; phone: unavailable (no iPhone near); cloud: failed (timed out)");
    // Still there because the pass brought no text.
    EXPECT_EQ(store->meta("transcription_begun:c"), "1");
    EXPECT_EQ(eventsNamed("transcribe_end").at(0)["state"], "recorded");

    // The next pass skips the leg that heard nothing.
    service.transcribePending();
    // Still one call after two passes, while the attempts rise to 2: the remaining legs were tried
    // again.
    EXPECT_EQ(device->calls, 1);
    EXPECT_EQ(capture("c").attempts, 2);
}

TEST_F(TranscriptionPass, EveryLegUnavailableCountsAnAttemptAndTheCaptureStaysRecorded) {
    recorded("c", 5000);
    // Unlike the test above, the chain is this one leg, and it never listened. The attempt counts
    // all the same.
    auto& service = make({ScriptedLeg::saying("device", LegOutcome::unavailable("busy"))});
    service.transcribePending();
    EXPECT_EQ(capture("c").lastError, "device: unavailable (busy)");
    EXPECT_EQ(capture("c").attempts, 1);
}

TEST_F(TranscriptionPass, ARowNamingNoFileOfTheAudioFolderIsCountedNotOpened) {
    // Inserted by hand because recorded() builds the file name from the id and could not produce a
    // path that leaves the folder.
    store->insertRecording("c", "../elsewhere.wav", ZorurAza::CaptureTime{}, std::nullopt, std::nullopt);
    store->closeRecording("c", 5000, ZorurAza::CaptureStore::RecordingEnd::stopped, std::nullopt);
    auto device = ScriptedLeg::saying("device", LegOutcome::text("hello"));
    auto& service = make({device});
    service.transcribePending();
    // The name is refused before a leg is reached. It still counts as an attempt, with the refusal
    // as the row's error.
    EXPECT_EQ(device->calls, 0);
    EXPECT_EQ(capture("c").attempts, 1);
    EXPECT_EQ(capture("c").lastError, "not a plain file name: ../elsewhere.wav");
}

// With the real server side: privacy is asked of the server once per pass,
// and only when a capture reaches the cloud leg.
class PassPrivacy : public TestSupport::ServiceFixture {
protected:
    Platform::HttpResponse respond(const Platform::HttpRequest& request) override {
        // Only look-ups of notes are counted. Their empty list means the server knows no such
        // note, and the captures are then treated as standard; other requests get an empty 200.
        if (request.url.find("rest/v1/note?") != std::string::npos) {
            ++lookups;
            const std::string body = "[]";
            return {200, {}, Platform::Bytes(body.begin(), body.end())};
        }
        return {200, {}, {}};
    }
    // Builds the service without make(), so `notes` stays null and no events are collected in
    // tests that use it.
    ZorurAza::CaptureService& makeServer(std::vector<std::shared_ptr<const ZorurAza::TranscriptionLeg>> legs) {
        service = std::make_unique<ZorurAza::CaptureService>(
            std::make_unique<ZorurAza::ServerNotes>(*store, "http://web.invalid"), store,
            ZorurAza::TranscriptionChain(std::move(legs)), http, std::make_shared<ZorurAza::Session>(http, vault));
        return *service;
    }
    std::atomic<int> lookups = 0;
};

TEST_F(PassPrivacy, TwoCapturesReachingTheCloudShareOneRefresh) {
    for (const char* id : {"a", "b"}) {
        recorded(id, 5000);
        // Gives the capture a note, so that there is something whose privacy can be looked up.
        store->attachNote(id, id, "org-1");
    }
    std::vector<Privacy> asked;
    // The leg's name matters: under "cloud" the privacy is looked up on the server, whereas the
    // "device" leg further down causes no look-up.
    auto cloud = std::make_shared<ScriptedLeg>("cloud", [&](Privacy privacy) {
        asked.push_back(privacy);
        return LegOutcome::text("words");
    });
    makeServer({cloud}).transcribePending();
    // One lookup per capture of one refresh; a second refresh would double it.
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(asked, (std::vector<Privacy>{Privacy::standard, Privacy::standard}));

    // A pass whose captures never reach the cloud leg asks nothing.
    recorded("c", 5000);
    store->attachNote("c", "c", "org-1");
    // "a" and "b" are transcribed by now, so "c" is what this pass works on, and the count stays
    // at 2.
    makeServer({ScriptedLeg::saying("device", LegOutcome::text("words"))}).transcribePending();
    EXPECT_EQ(lookups, 2);
}

}  // namespace
