// What a finished background task does to the capture and its staged files.
#include "HandoffFixture.h"

#include "Platform/Http/HttpTransport.h"

using ZorurAza::CaptureHandoff;

namespace {

// Each test lets a pass start jobs, plays the reply to one of them, named "capture|kind", and then
// looks at the capture's flags, its staged files and the logged events.
class CompletionTest : public TestSupport::HandoffFixture {
protected:
    // A capture whose jobs of `row` are started.
    void started(const TestSupport::HandoffRow& row, bool due = false) {
        // The recording is 300 bytes long, which the tests that set a part size rely on. The note
        // has to be made due before the pass, since it is the pass that starts the jobs.
        owe(row, TestSupport::patterned(300));
        if (due) noteDue(row.id);
        handoff->handOff("tok");
    }

    nlohmann::json lastDone() {
        const auto done = eventsNamed("handoff_done");
        // With nothing logged this is JSON null, so comparing one of its fields with an expected
        // value fails and does not read from an empty list.
        return done.empty() ? nlohmann::json() : done.back().second;
    }
};

TEST_F(CompletionTest, StoredPartsAreRemovedAndTheAdmissionSetsTheAudio) {
    // With 100 bytes a part, the 300-byte recording goes up in three. The size must be set before
    // the pass that cuts the parts.
    handoff->setPartBytes(100);
    // The note is already created and filled, which leaves the audio as the one thing owed.
    started({.id = "c", .audioUploaded = false, .noteCreated = true, .noteFilled = true});
    const auto transit = staged("c") / "transit";
    answer("c|transit-part-1-of-3", 200, R"({"Key":"captures/x"})");
    // The server already holds the part: as good as stored.
    answer("c|transit-part-2-of-3", 409, R"({"error":"Duplicate","message":"The resource already exists"})");
    // A failed part stays staged, so the next pass can send it again without the two that are
    // stored.
    answer("c|transit-part-3-of-3", 500, "storage down");
    EXPECT_FALSE(std::filesystem::exists(transit / "transit-part-1-of-3"));
    EXPECT_FALSE(std::filesystem::exists(transit / "transit-part-2-of-3"));
    EXPECT_TRUE(std::filesystem::exists(transit / "transit-part-3-of-3"));
    EXPECT_EQ(lastDone(), nlohmann::json({{"capture", "c"},
                                          {"kind", "transit-part-3-of-3"},
                                          {"status", 500},
                                          {"ok", false},
                                          {"error", "storage down"}}));
    EXPECT_EQ(store->meta("queue_refusal_status"), std::nullopt) << "storage answers are no queue refusal";

    // The failed part is owed again, then the admission.
    EXPECT_EQ(handoff->handOff("tok").started, 1);
    answer("c|transit-part-3-of-3", 200, "{}");
    // The admission is a job of its own and starts once no part is owed. It tells the server how
    // many parts to expect, here 3, and its success, not that of the last part, sets audioUploaded
    // and clears the staged files.
    EXPECT_EQ(handoff->handOff("tok").started, 1);
    EXPECT_EQ(nlohmann::json::parse(TestSupport::readFile(staged("c") / "admit.json"))["parts"], 3);
    answer("c|admit", 200, R"({"applied":true})");
    EXPECT_TRUE(record("c").audioUploaded);
    EXPECT_FALSE(std::filesystem::exists(transit));
    EXPECT_FALSE(std::filesystem::exists(staged("c") / "admit.json"));
    EXPECT_EQ(handoff->handOff("tok").started, 0);
}

TEST_F(CompletionTest, ACreatedNoteIsFilledOnlyWhenItTookTheTranscript) {
    started({.id = "sealed", .audioUploaded = true}, true);
    started({.id = "bare", .rawTranscript = std::nullopt, .audioUploaded = true}, true);
    started({.id = "unapplied", .audioUploaded = true}, true);
    // The first capture's transcript travels inside the create request. That is why one answer can
    // settle both the note and its text.
    ASSERT_TRUE(
        nlohmann::json::parse(TestSupport::readFile(staged("sealed") / "create.json")).contains("sealed_transcript"));
    answer("sealed|create", 200, R"({"applied":true})");
    answer("bare|create", 200, R"({"applied":true})");
    // "yes" is a string and not the boolean true. The status 200 still proves that the note
    // exists, but not that it took the transcript.
    answer("unapplied|create", 200, R"({"applied":"yes"})");

    const auto flags = [&](const std::string& id) {
        const auto capture = record(id);
        // In this order: created, filled, written on the server.
        return std::vector<bool>{capture.noteCreated, capture.noteFilled, capture.serverWritten};
    };
    EXPECT_EQ(flags("sealed"), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(flags("bare"), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(flags("unapplied"), (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(std::filesystem::exists(staged("sealed") / "create.json"));

    // The one still owing its transcript gets a fill, which finishes it.
    EXPECT_EQ(handoff->handOff("tok").started, 1);
    answer("unapplied|fill", 200, R"({"applied":true})");
    EXPECT_EQ(flags("unapplied"), (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(std::filesystem::exists(staged("unapplied") / "fill.json"));
}

TEST_F(CompletionTest, AsideAnswersKeepTheirVerdict) {
    struct Case {
        const char* id;
        int status;
        const char* body;
        std::optional<std::string> kept;  // the aside mark
        bool ok;
    };
    // A boolean set_aside is a verdict whichever way it falls and is kept as the mark "set_aside"
    // or "note". A 409 also settles the matter as "note", so it counts as ok. A 200 without that
    // field settles nothing: no mark is kept, and the request stays staged.
    const std::vector<Case> cases = {
        {"setaside", 200, R"({"set_aside":true})", "set_aside", true},
        {"note", 200, R"({"set_aside":false})", "note", true},
        {"conflict", 409, R"({"error":"taken"})", "note", true},
        {"shapeless", 200, R"({"applied":true})", std::nullopt, false},
    };
    for (const auto& test : cases) {
        started({.id = test.id, .audioUploaded = true});
        answer(std::string(test.id) + "|aside", test.status, test.body);
        EXPECT_EQ(lastDone()["ok"], test.ok) << test.id;
        EXPECT_EQ(store->meta(std::string("aside:") + test.id), test.kept) << test.id;
        EXPECT_EQ(std::filesystem::exists(staged(test.id) / "aside.json"), !test.ok) << test.id;
    }
}

TEST_F(CompletionTest, ARefusedEndpointJobIsTheDevicesQueueRefusal) {
    started({.id = "c", .audioUploaded = true}, true);
    // One day and 3723 seconds, which is 1 hour, 2 minutes and 3 seconds, after the epoch:
    // 1970-01-02T01:02:03Z.
    clockNow = 86400 + 3723;
    answer("c|create", 422, R"({"error":"bad body"})");
    EXPECT_EQ(store->meta("queue_refusal_status"), "422");
    EXPECT_EQ(store->meta("queue_refused_at"), "1970-01-02T01:02:03Z") << "the hand-off's own clock";
    EXPECT_FALSE(record("c").noteCreated);
    EXPECT_TRUE(std::filesystem::exists(staged("c") / "create.json")) << "owed again";

    // A transport failure carries no status: logged, and no refusal.
    started({.id = "d", .audioUploaded = true}, true);
    // With no status to report, the event is logged with 0 and takes its error text from the
    // exception.
    answer("d|create", std::nullopt, "",
           std::make_exception_ptr(Platform::HttpError(Platform::HttpErrorCode::timedOut, "timed out")));
    EXPECT_EQ(lastDone()["ok"], false);
    EXPECT_EQ(lastDone()["status"], 0);
    EXPECT_EQ(lastDone()["error"], Platform::HttpError(Platform::HttpErrorCode::timedOut, "timed out").what());
    EXPECT_EQ(store->meta("queue_refused_at"), "1970-01-02T01:02:03Z");
}

TEST_F(CompletionTest, AConflictDropsTheKeyAndWhatWasStagedWithIt) {
    handoff->setPartBytes(100);
    started({.id = "rekeyed", .noteCreated = true, .noteFilled = true});
    started({.id = "private", .noteCreated = true, .noteFilled = true});
    for (const char* id : {"rekeyed", "private"}) {
        for (int i = 1; i <= 3; ++i)
            answer(std::string(id) + "|transit-part-" + std::to_string(i) + "-of-3", 200, "{}");
    }
    // The parts of both captures are stored by now, so this pass starts their admissions.
    handoff->handOff("tok");
    // Both conflicts drop the transit key, the staged parts and the admission request, since these
    // belong together. The private one also records that the note is private, while a rekey
    // records nothing in `kept`.
    answer("rekeyed|admit", 409, R"({"rekey":true})");
    answer("private|admit", 409, R"({"private":true})");
    for (const char* id : {"rekeyed", "private"}) {
        EXPECT_EQ(store->transitKey(id), std::nullopt) << id;
        EXPECT_FALSE(std::filesystem::exists(staged(id) / "transit")) << id;
        EXPECT_FALSE(std::filesystem::exists(staged(id) / "admit.json")) << id;
        EXPECT_FALSE(record(id).audioUploaded) << id;
    }
    EXPECT_EQ(store->kept("private")->privacy, ZorurAza::Privacy::private_);
    EXPECT_EQ(store->kept("rekeyed"), std::nullopt);
    // The audio is still missing on the server, but without a key it is not owed.
    EXPECT_EQ(handoff->handOff("tok").started, 0) << "nothing owed until a new key";
}

TEST_F(CompletionTest, CompletionsThatAreNoJobOfOursAreIgnored) {
    started({.id = "c", .audioUploaded = true}, true);
    // In turn: no separator, an unknown kind, a parent-folder step as the id, an empty id, and an
    // id containing a slash. None may touch files or flags, even though "c" does have a create job
    // under way.
    for (const char* description : {"c", "c|nothing", "..|admit", "|create", "a/b|create"})
        handoff->complete(description, 200, Platform::toBytes(R"({"applied":true})"), nullptr);
    EXPECT_TRUE(eventsNamed("handoff_done").empty());
    EXPECT_FALSE(record("c").noteCreated);

    // A job of a capture the store lacks: logged, its statement changes nothing.
    handoff->complete("ghost|fill", 200, Platform::toBytes(R"({"applied":true})"), nullptr);
    EXPECT_EQ(lastDone()["ok"], true);
}

TEST_F(CompletionTest, AFailedEffectIsLoggedAndLeavesTheFillOwed) {
    started({.id = "c", .audioUploaded = true, .noteCreated = true});
    // raise(abort) undoes the statement that fired the trigger. If both flags are set in one
    // update, both stay unset; a noteFilled written on its own beforehand would remain and show up
    // below.
    db->run(
        "create trigger refuse before update of server_written on capture "
        "begin select raise(abort, 'disk says no'); end");
    answer("c|fill", 200, R"({"applied":true})");
    const auto failed = eventsNamed("handoff_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].second["kind"], "fill");
    EXPECT_NE(failed[0].second["error"].get<std::string>().find("disk says no"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(staged("c") / "fill.json"));
    // Filled without written would never be written: both flags or neither.
    EXPECT_FALSE(record("c").noteFilled);
    db->run("drop trigger refuse");
    // The request was left staged, so the same fill goes out again. The server has then been asked
    // twice, the first time with success.
    EXPECT_EQ(handoff->handOff("tok").started, 1);
    answer("c|fill", 200, R"({"applied":true})");
    EXPECT_TRUE(record("c").noteFilled && record("c").serverWritten);
}

}  // namespace
