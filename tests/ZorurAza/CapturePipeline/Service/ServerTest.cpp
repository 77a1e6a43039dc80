// The capture service opened for real against the stand-in notes server.
#include "ServiceFixture.h"

#include "ZorurAza/Keys/PersonKeychain.h"
#include "ZorurAza/Keys/PersonKeys.h"
#include "standins/server/ServerProcess.h"

namespace {

using TestSupport::QuietSource;
using TestSupport::ScriptedLeg;
using ZorurAza::LegOutcome;

// Members are built in declaration order, so `server` has to come first: the initializer of `http`
// already asks it for its address, and `signIn` needs both `http` and `vault`. Destruction runs
// the other way, so the service is gone before the folder and the server it works against.
class ServiceOnServer : public ::testing::Test {
protected:
    ServiceOnServer() {
        // Signing in comes before open(), because the service is handed the same vault and has to
        // find the person's tokens there. `signIn` stays a separate session over that vault.
        signIn->requestCode(email);
        signIn->verify(email, server.emailedCode(email).value());
        // The test and the service share this one keychain object, so a key that a test stores
        // later is found by the service's next sync.
        host.keychain = keychain;
        service = ZorurAza::CaptureService::open(
            folder / "service", ZorurAza::TranscriptionChain({ScriptedLeg::saying("device", LegOutcome::text(said))}),
            ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, vault, server.baseURL(), nullptr, host);
    }

    // Records a capture of one second through the service.
    std::string record() {
        auto source = std::make_shared<QuietSource>();
        const auto id = service->start(source);
        // The source has a sink only after its start() and before its stop(), so the samples must
        // be fed between the service's two calls. 16000 samples for one second means 16 kHz.
        source->sink(std::vector<std::int16_t>(16000, 250));
        EXPECT_TRUE(service->stop());
        return id;
    }

    standins::ServerProcess server;
    TestSupport::TemporaryFolder folder;
    std::string email = "ana@example.com";
    std::string said = "hello from the watch";
    std::shared_ptr<ZorurAza::MemoryVault> vault = std::make_shared<ZorurAza::MemoryVault>();
    std::shared_ptr<ZorurAza::SupabaseHTTP> http = std::make_shared<ZorurAza::SupabaseHTTP>(
        ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, nullptr, std::vector<double>{});
    std::shared_ptr<ZorurAza::Session> signIn = std::make_shared<ZorurAza::Session>(http, vault);
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    ZorurAza::CaptureService::Host host;
    std::unique_ptr<ZorurAza::CaptureService> service;
};

TEST_F(ServiceOnServer, ARecordedCaptureBecomesANoteHoldingItsTranscript) {
    const auto id = record();
    // One call has to do both halves of the work: the transcript and the sync report are checked
    // below without a separate sync().
    service->process();

    const auto report = service->lastSync();
    ASSERT_TRUE(report && report->outcome) << (report ? report->error.value_or("") : "no report");
    EXPECT_EQ(report->outcome->failures, (std::map<std::string, std::string>{}));
    EXPECT_EQ(report->outcome->notesSent, 1);
    const auto capture = service->captures().capture(id).value();
    EXPECT_EQ(capture.rawTranscript, said);
    // The note takes the capture's own id.
    EXPECT_EQ(capture.noteID, id);
    EXPECT_TRUE(capture.noteCreated);
    EXPECT_TRUE(capture.audioUploaded);
    EXPECT_EQ(server.control("capture/texts")[id], nlohmann::json::array({said}));
    EXPECT_EQ(service->captures().meta("org"), signIn->personalOrg());

    // The device report went with the operations and reads back.
    const auto row = service->readDeviceReport();
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["device"], service->captures().queueDevice());
    EXPECT_EQ((*row)["kind"], "watch");
    EXPECT_TRUE((*row)["pushed_at"].is_string());
    EXPECT_TRUE((*row)["received_at"].is_string());

    // A second capture takes an ahead-issued note and its key.
    const auto issued = service->captures().openTransitKeyCount();
    // Without a key left over from the first pass, there would be nothing for the second capture
    // to take.
    ASSERT_GT(issued, 0);
    const auto second = record();
    // Recording alone uses up one key, with no pass in between: 5 open keys would become 4.
    EXPECT_EQ(service->captures().openTransitKeyCount(), issued - 1);
    EXPECT_TRUE(service->captures().transitKey(second));
}

TEST_F(ServiceOnServer, TheKeyringIsMadeOnceTheKeyIsHeldAndKeptAfterwards) {
    service->sync();
    // Being signed in is not enough for a keyring; the keychain holds no key yet.
    EXPECT_EQ(service->keys(), nullptr);

    // The person sets private notes up on this device.
    ZorurAza::PersonKeys personKeys(signIn, http, std::make_shared<ZorurAza::PersonKeychain>(std::nullopt, keychain));
    personKeys.setUpWithoutPhrase(signIn->personalOrg());

    service->sync();
    const auto keyring = service->keys();
    ASSERT_NE(keyring, nullptr);
    service->sync();
    // Pointers are compared, so a newly built keyring with equal content would fail here.
    EXPECT_EQ(service->keys(), keyring);
}

}  // namespace
