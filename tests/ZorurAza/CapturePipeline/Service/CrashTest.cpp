// Kills a process running the capture service's work part-way and checks
// that a restarted service loses no capture and finishes what was begun.
#include "ServiceFixture.h"

#include "ZorurAza/Session/FileVault.h"
#include "standins/server/ServerProcess.h"
#include "tests/Support/DrivenChild.h"

namespace {

using TestSupport::DrivenChild;
using TestSupport::QuietSource;
using TestSupport::ScriptedLeg;
using ZorurAza::CaptureState;
using ZorurAza::LegOutcome;

// The server process, the folder and the token file belong to the fixture and outlast every
// service and child, so a service opened after the kill finds exactly what the killed process left
// behind.
class ServiceCrash : public ::testing::Test {
protected:
    // Signs in once with the emailed code through the vault file. The child and the services
    // opened later share that sign-in by path, as the child cannot see objects in this process.
    ServiceCrash() {
        ZorurAza::Session signIn(http, std::make_shared<ZorurAza::FileVault>(vaultFile));
        signIn.requestCode(email);
        signIn.verify(email, server.emailedCode(email).value());
        host.keychain = std::make_shared<Platform::MemoryKeychain>();
    }

    // The single leg answers every transcription with the given words, so the words in a note tell
    // which process transcribed it.
    std::unique_ptr<ZorurAza::CaptureService> open(const std::string& said) {
        auto service = ZorurAza::CaptureService::open(
            folder / "service", ZorurAza::TranscriptionChain({ScriptedLeg::saying("device", LegOutcome::text(said))}),
            ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, std::make_shared<ZorurAza::FileVault>(vaultFile),
            server.baseURL(), nullptr, host);
        // Events are kept as name and capture id, and an event without a capture ends in a bare
        // colon, as in "sync:".
        service->setLog([this](const std::string& event, const nlohmann::json& fields) {
            std::lock_guard guard(eventsLock);
            events.push_back(event + ":" + fields.value("capture", ""));
        });
        return service;
    }

    // One capture recorded by a service that is then closed.
    std::string recordOne() {
        // The service is local to this method and gone on return, so the child does not share the
        // folder with it.
        auto service = open("unused");
        auto source = std::make_shared<QuietSource>();
        const auto id = service->start(source);
        source->sink(std::vector<std::int16_t>(32000, 300));
        EXPECT_TRUE(service->stop());
        return id;
    }

    DrivenChild child(const std::string& mode) {
        return DrivenChild(SERVICE_CHILD, {(folder / "service").string(), server.baseURL(), server.anonKey(),
                                           vaultFile.string(), mode});
    }

    // An unknown note gives a JSON null, so comparing with an array of one text fails both for a
    // missing note and for one written twice.
    nlohmann::json textsOf(const std::string& note) {
        return server.control("capture/texts").value(note, nlohmann::json());
    }

    // Members are initialised in the order they are declared: the client needs the server's
    // address and the vault path needs the folder, so both must come first.
    standins::ServerProcess server;
    TestSupport::TemporaryFolder folder;
    std::filesystem::path vaultFile = folder / "tokens" / "vault.json";
    std::string email = "ana@example.com";
    std::shared_ptr<ZorurAza::SupabaseHTTP> http = std::make_shared<ZorurAza::SupabaseHTTP>(
        ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, nullptr, std::vector<double>{});
    ZorurAza::CaptureService::Host host;
    std::mutex eventsLock;
    std::vector<std::string> events;
};

TEST_F(ServiceCrash, KilledWhileTranscribingTheCaptureSyncsBeforeItsNextTranscription) {
    const auto id = recordOne();
    {
        // Waiting for the child's line makes sure the transcription has begun before the block
        // ends the child.
        DrivenChild killed = child("hang");
        ASSERT_TRUE(killed.waitForLine("transcribing " + id));
    }

    auto service = open("words after the crash");
    const auto left = service->captures().capture(id);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->state, CaptureState::recorded);
    EXPECT_TRUE(std::filesystem::exists(service->captures().audioURL(*left)));
    // This mark outlives the process and is how the next service can tell that a transcription was
    // cut short.
    EXPECT_EQ(service->captures().meta("transcription_begun:" + id), "1");

    service->process();
    ASSERT_GE(events.size(), 2u);
    // The sync has to come before the new attempt, so that a transcription that kills the process
    // again cannot keep the capture from syncing.
    EXPECT_EQ(events[0], "sync:");
    EXPECT_EQ(events[1], "transcribe_begin:" + id);
    const auto done = service->captures().capture(id).value();
    EXPECT_EQ(done.state, CaptureState::transcribed);
    EXPECT_TRUE(done.noteCreated);
    EXPECT_TRUE(done.audioUploaded);
    // Success must remove the mark, or a finished capture would still look interrupted.
    EXPECT_FALSE(service->captures().meta("transcription_begun:" + id));
    EXPECT_EQ(textsOf(id), nlohmann::json::array({"words after the crash"}));
}

TEST_F(ServiceCrash, KilledMidUploadTheNextCycleWritesTheNoteOnce) {
    const auto id = recordOne();
    // Holding the audio upload on the server gives a fixed point for the kill: the transcript
    // exists, the audio has not arrived.
    server.control(
        "rules", {{"path", "storage/v1/object/captures/*"}, {"method", "POST"}, {"action", "stall"}, {"bytes", 1000}});
    {
        DrivenChild killed = child("text");
        ASSERT_TRUE(server.waitForLog("stall POST storage/v1/object/captures/", std::chrono::seconds(60)));
    }
    // Without this the restarted service would meet the same stall.
    server.clearRules();

    // "unused" must never reach the note; if it did, the capture was transcribed a second time
    // instead of using the stored transcript.
    auto service = open("unused");
    const auto left = service->captures().capture(id).value();
    EXPECT_EQ(left.rawTranscript, "words from the child");
    EXPECT_FALSE(left.audioUploaded);

    service->process();
    const auto done = service->captures().capture(id).value();
    EXPECT_TRUE(done.noteCreated);
    EXPECT_TRUE(done.audioUploaded);
    // One entry only, although two processes worked on this note.
    EXPECT_EQ(textsOf(id), nlohmann::json::array({"words from the child"}));
    const auto report = service->lastSync();
    ASSERT_TRUE(report && report->outcome);
    EXPECT_TRUE(report->outcome->failures.empty());
}

}  // namespace
