/*
 * Checks the service's hand-off pass, which gives upload jobs to a background transport, while
 * every request of its own client fails as offline. A capture that still owes its work is put in
 * the store first, then the service is built with a hand-off attached, and the jobs are read from
 * a transport that records them without sending. Token handling, the cases where no pass runs and
 * the view of jobs in flight are covered.
 */
#include "ServiceFixture.h"

#include "ZorurAza/BackgroundUploads/HandoffTransport.h"
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "tests/Support/WavFile.h"

namespace {

// The background session as a test sees it: it keeps what is started.
class RecordingTransport : public ZorurAza::HandoffTransport {
public:
    // Nothing here ever completes or removes a job, so whatever was started stays in flight for
    // the rest of the test.
    std::set<std::string> inFlight() override {
        std::lock_guard guard(lock);
        std::set<std::string> descriptions;
        for (const auto& [request, description] : started)
            descriptions.insert(description);
        return descriptions;
    }
    void upload(const Platform::HttpRequest& request, const std::filesystem::path&,
                const std::string& description) override {
        std::lock_guard guard(lock);
        started.emplace_back(request, description);
    }
    void cancel(const std::string&) override {}

    // Guards the list below; a test that walks the list takes it too.
    std::mutex lock;
    std::vector<std::pair<Platform::HttpRequest, std::string>> started;
};

// Offline: no request of the client reaches a server.
class HandOff : public TestSupport::ServiceFixture {
protected:
    Platform::HttpResponse respond(const Platform::HttpRequest&) override {
        throw Platform::HttpError(Platform::HttpErrorCode::notConnectedToInternet, "offline");
    }

    ZorurAza::CaptureService& makeWithHandoff() {
        auto server = std::make_unique<ZorurAza::ServerNotes>(*store, "http://web.invalid");
        // Taken before the move, as the hand-off needs the same object the service will own.
        // Moving the unique_ptr leaves the object where it is, so the reference holds as long as
        // the service does.
        auto& notesRef = *server;
        service = std::make_unique<ZorurAza::CaptureService>(std::move(server), store, ZorurAza::TranscriptionChain({}),
                                                             http, std::make_shared<ZorurAza::Session>(http, vault));
        service->attach(
            std::make_shared<ZorurAza::CaptureHandoff>(*store, notesRef, *http, transport_, folder / "Handoff"));
        return *service;
    }

    // A recorded capture seeding its own note, whose transit key is here.
    void owingCapture(const std::string& id) {
        recorded(id, 4000);
        store->attachNote(id, id, "org-1");
        // Stored as taken because the key already belongs to this note; keys stored as not taken
        // are the ones a new recording may use up.
        store->addTransitKeys({{id, "0F5E8C3A-1B2C-4D5E-8F90-A1B2C3D4E5F6", Platform::Bytes(32, 7)}},
                              ZorurAza::CaptureStore::Taken::yes);
        TestSupport::writeWav(folder / "audio" / (id + ".wav"), std::vector<std::int16_t>(16000, 200));
    }

    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

// The token ran out two hours ago and cannot be renewed offline. The pass must still start jobs,
// each carrying the old token, rather than give up.
TEST_F(HandOff, OfflineWithAnExpiredTokenThePassStillRunsWithIt) {
    auto expired = TestSupport::signedInTokens(-std::chrono::hours(2));
    expired.access = "expired-access";
    vault->save(expired);
    owingCapture("c");
    auto& service = makeWithHandoff();

    const auto report = service.handOff();
    ASSERT_TRUE(report);
    EXPECT_GE(report->started, 1);
    std::lock_guard guard(transport_->lock);
    ASSERT_FALSE(transport_->started.empty());
    for (const auto& [request, description] : transport_->started) {
        EXPECT_EQ(request.header("Authorization"), "Bearer expired-access") << description;
        // A description is the capture id, a bar and the job, as in "c|create".
        EXPECT_TRUE(description.starts_with("c|")) << description;
    }
}

// Both cases return an empty optional, which differs from a report that started nothing.
TEST_F(HandOff, NothingRunsWithoutAHandOffOrASignedInSession) {
    owingCapture("c");
    // No hand-off attached.
    EXPECT_EQ(make().handOff(), std::nullopt);
    // Signed out.
    vault->clear();
    EXPECT_EQ(makeWithHandoff().handOff(), std::nullopt);
    EXPECT_TRUE(transport_->started.empty());
}

TEST_F(HandOff, AttachingLetsTheServerSideSeeTheJobsInFlight) {
    auto& service = makeWithHandoff();
    auto* server = dynamic_cast<ZorurAza::ServerNotes*>(&service.notes());
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->inFlight());
    // The first call returns the stored function and the second runs it. Running it again after
    // the upload shows the new job, so it reads the transport live and keeps no snapshot.
    EXPECT_TRUE(server->inFlight()().empty());
    transport_->upload({}, {}, "c|create");
    EXPECT_EQ(server->inFlight()(), std::set<std::string>{"c|create"});
}

}  // namespace
