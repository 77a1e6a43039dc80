/*
 * Checks what a sync pass leaves behind: the report kept by the service, its log fields, the
 * organisation stored on the way, and the two reads that go straight to the server, the device
 * report and the account's language. HTTP replies come from a table of path prefixes, while the
 * sync itself ends in FakeNotes, where `onSync` decides its outcome. Failures are expected to
 * surface as the error of lastSync(), with syncAndReport() returning nothing. Several tests finish
 * with a signed-out service to show that the same call then gives no result.
 */
#include "ServiceFixture.h"

namespace {

using ZorurAza::CaptureService;
using ZorurAza::SyncOutcome;

// Turns the text of a body into the bytes a response carries; the headers stay empty.
Platform::HttpResponse answer(int status, const std::string& body) {
    return {status, {}, Platform::Bytes(body.begin(), body.end())};
}

// The server answers each path with what the test put under its start.
class SyncPass : public TestSupport::ServiceFixture {
protected:
    Platform::HttpResponse respond(const Platform::HttpRequest& request) override {
        std::lock_guard guard(answersLock);
        // Recorded before matching, so URLs that end in the 404 are listed too.
        requested.push_back(request.url);
        // The first matching prefix in key order wins, so of two prefixes where one begins with
        // the other, the shorter is used. Query strings need not be scripted: "rest/v1/member"
        // also matches "rest/v1/member?...".
        for (const auto& [path, reply] : answers)
            if (request.url.starts_with("http://server.invalid/" + path)) return reply;
        return answer(404, "{}");
    }
    void answerWith(const std::string& path, int status, const std::string& body) {
        std::lock_guard guard(answersLock);
        // A later answer for the same path replaces the earlier one, which lets a test change the
        // server's mind between calls.
        answers[path] = answer(status, body);
    }

    std::mutex answersLock;
    std::map<std::string, Platform::HttpResponse> answers;
    std::vector<std::string> requested;
};

TEST_F(SyncPass, WithoutASignedInSessionTheReportSaysSo) {
    auto& service = make({}, false);
    // No report exists before the first sync, which is not the same as a report holding an error.
    EXPECT_EQ(service.lastSync(), std::nullopt);
    EXPECT_EQ(service.syncAndReport(), std::nullopt);
    EXPECT_EQ(service.lastSync(), (CaptureService::SyncReport{std::nullopt, "not signed in"}));
    const std::vector<nlohmann::json> logged{{{"error", "not signed in"}}};
    EXPECT_EQ(eventsNamed("sync"), logged);
}

TEST_F(SyncPass, AMissingOrganisationIsLookedUpStoredAndGivenToFinishedCapturesFirst) {
    recorded("done", 4000);
    answerWith("rest/v1/member", 200, R"([{"org_id": "org-9"}])");
    auto& service = make();
    std::optional<std::string> noteAtSync;
    notes->onSync = [&] {
        // Read while the sync is running, so it shows the note was attached before the sync began
        // and not merely by the end of it.
        noteAtSync = capture("done").noteID;
        SyncOutcome outcome;
        outcome.notesSent = 2;
        return outcome;
    };
    ASSERT_TRUE(service.syncAndReport());
    EXPECT_EQ(store->meta("org"), "org-9");
    EXPECT_EQ(notes->materialized, std::vector<std::string>{"org-9"});
    EXPECT_EQ(noteAtSync, "done");
    EXPECT_EQ(service.lastSync()->outcome->notesSent, 2);

    // Stored already: nothing is looked up or materialised by the sync.
    service.syncAndReport();
    EXPECT_EQ(notes->materialized.size(), 1u);
}

TEST_F(SyncPass, AFailedOrganisationLookUpIsTheReportsError) {
    answerWith("rest/v1/member", 500, "down for a moment");
    auto& service = make();
    EXPECT_EQ(service.syncAndReport(), std::nullopt);
    EXPECT_EQ(service.lastSync()->error, "member answered 500: down for a moment");
    // The pass stops at the failed look-up; the server side is never asked to sync without an
    // organisation.
    EXPECT_EQ(notes->syncs, 0);
    EXPECT_FALSE(store->meta("org"));
}

TEST_F(SyncPass, AFailedSyncReplacesAnEarlierReport) {
    // With the organisation already stored, no look-up is needed; an unscripted one would get the
    // 404.
    store->setMeta("org", "org-1");
    auto& service = make();
    service.syncAndReport();
    EXPECT_TRUE(service.lastSync()->outcome);
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void. The exception's text becomes the report's error.
    notes->onSync = []() -> SyncOutcome { throw std::runtime_error("the server went away"); };
    service.syncAndReport();
    EXPECT_EQ(service.lastSync(), (CaptureService::SyncReport{std::nullopt, "the server went away"}));
}

TEST_F(SyncPass, TheLogFieldsOfAReport) {
    SyncOutcome outcome;
    outcome.notesSent = 3;
    outcome.audioUploaded = 2;
    // Has no counterpart in the expected fields: this count is not logged.
    outcome.capturesWritten = 9;
    // Logged twice, as the number 2 and as the list in its given order, unsorted.
    outcome.setAsideCaptures = {"s2", "s1"};
    outcome.refused = 2;
    // Joined in key order, so "a" comes before "b" although it is listed second here.
    outcome.failures = {{"b", "the note is private"}, {"a", "create: server 500: no"}};
    const nlohmann::json expected = {{"error", ""},
                                     {"notes", 3},
                                     {"audio", 2},
                                     {"refused", 2},
                                     {"set_aside", 2},
                                     {"set_aside_captures", {"s2", "s1"}},
                                     {"failures", "a: create: server 500: no; b: the note is private"}};
    EXPECT_EQ(CaptureService::fields({outcome, std::nullopt}), expected);
    // A success without failures still carries the field, as an empty text; a report without an
    // outcome has nothing but its error.
    EXPECT_EQ(CaptureService::fields({SyncOutcome{}, std::nullopt})["failures"], "");
    EXPECT_EQ(CaptureService::fields({std::nullopt, "not signed in"}), (nlohmann::json{{"error", "not signed in"}}));
}

TEST_F(SyncPass, TheDeviceReportIsTheFirstRowOfAList) {
    struct Case {
        int status;
        const char* body;
        std::optional<nlohmann::json> row;
    };
    // Only a 200 whose body is a list starting with an object gives a row. An empty list, an empty
    // body, a bare object, a list of numbers and broken JSON all give none without throwing, and a
    // 401 gives none even though its body would fit.
    const std::vector<Case> cases{
        {200, R"([{"device": "watch-1", "kept": 0}, {"device": "other"}])",
         nlohmann::json{{"device", "watch-1"}, {"kept", 0}}},
        {200, "[]", std::nullopt},
        {200, "", std::nullopt},
        {200, R"({"device": "watch-1"})", std::nullopt},
        {200, "[1]", std::nullopt},
        {200, "not json", std::nullopt},
        {401, R"([{"device": "watch-1"}])", std::nullopt},
    };
    auto& service = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answerWith("rest/v1/device_report", c.status, c.body);
        EXPECT_EQ(service.readDeviceReport(), c.row);
    }
    // The filter names this store's own device, so other devices' rows are not asked for.
    const std::string expected = "http://server.invalid/rest/v1/device_report?device=eq." + store->queueDevice() +
                                 "&select=device,kind,app_version,changes,changes_oldest_ms,recordings,"
                                 "recordings_oldest_ms,kept,derived,refusal,refusal_status,refused_at,pushed_at,"
                                 "received_at";
    EXPECT_EQ(requested.back(), expected);
    // make() destroys the service that `service` refers to, so this has to be the last step.
    EXPECT_EQ(make({}, false).readDeviceReport(), std::nullopt);
}

TEST_F(SyncPass, TheAccountsLanguageIsStoredAndNoneReadsAsTheDevices) {
    auto& service = make();
    service.setLocale({"de_DE"});
    answerWith("auth/v1/user", 200, R"({"user_metadata": {}})");
    EXPECT_TRUE(service.refreshLanguage());
    // An account without a language is stored as an empty text, which counts as read. The language
    // in use then comes from the locale: "de_DE" gives "de".
    EXPECT_EQ(store->meta("capture_language"), "");
    EXPECT_TRUE(service.languageRead());
    EXPECT_EQ(service.language(), ZorurAza::CaptureLanguage::fromCode("de"));

    answerWith("auth/v1/user", 200, R"({"user_metadata": {"capture_language": "auto"}})");
    EXPECT_TRUE(service.refreshLanguage());
    EXPECT_EQ(service.language(), ZorurAza::CaptureLanguage::automatic());

    // A refused read changes nothing.
    answerWith("auth/v1/user", 500, "{}");
    EXPECT_FALSE(service.refreshLanguage());
    EXPECT_EQ(store->meta("capture_language"), "auto");
    EXPECT_FALSE(make({}, false).refreshLanguage());
}

}  // namespace
