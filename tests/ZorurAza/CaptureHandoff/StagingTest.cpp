// What a capture owes, and the sealed files and bodies staged for it.
#include "HandoffFixture.h"
#include "tests/Support/FileContents.h"

#include "ZorurAza/Seal/Seal.h"

using ZorurAza::CaptureHandoff;
using ZorurAza::Seal;
using Kind = ZorurAza::CaptureHandoff::Kind;

namespace {

class StagingTest : public TestSupport::HandoffFixture {
protected:
    // Listing the jobs also stages them: jobsFor seals the recording and writes its plan as it
    // goes. Several tests call this for that effect alone and ignore the result.
    std::vector<std::string> owed(const std::string& id, const std::set<std::string>& inFlight = {}) {
        return kindTexts(handoff->jobsFor(record(id), inFlight));
    }

    // The seal is bound to the organisation, the capture and a label, "c#audio" for a whole
    // recording or "c#2" for a second part. It fits only captures in "org-1" whose note id is
    // their own id, since the key is rebuilt from that id.
    std::string opened(const std::string& id, const std::string& file, const std::string& label,
                       const std::string& key = keyID) {
        const auto sealed = TestSupport::readFile(staged(id) / "transit" / file);
        const auto plain =
            Seal::openTransit(transitKey(id, key), "org-1", id, id + "#" + label, Platform::toBytes(sealed));
        return Platform::toString(plain);
    }
};

TEST_F(StagingTest, ARecordingTravelsWholeUpToOnePartAndInSealedPartsAbove) {
    // With parts of 100 bytes, 100 bytes still travel whole, while 201 make three parts of 100,
    // 100 and 1.
    handoff->setPartBytes(100);
    const std::string exact = TestSupport::patterned(100);
    const std::string longer = TestSupport::patterned(201);
    owe({.id = "exact"}, exact);
    owe({.id = "longer"}, longer);
    noteDue("exact");
    noteDue("longer");

    EXPECT_EQ(owed("exact"), (std::vector<std::string>{"transit", "create"}));
    EXPECT_EQ(opened("exact", "transit", "audio"), exact);
    // A whole recording's plan names only its key. The missing part count is what tells it from a
    // parted one.
    EXPECT_EQ(TestSupport::readFile(staged("exact") / "transit" / "plan.json"),
              nlohmann::json({{"keyID", keyID}}).dump());

    EXPECT_EQ(owed("longer"), (std::vector<std::string>{"transit-part-1-of-3", "transit-part-2-of-3",
                                                        "transit-part-3-of-3", "create"}));
    EXPECT_EQ(opened("longer", "transit-part-1-of-3", "1"), longer.substr(0, 100));
    EXPECT_EQ(opened("longer", "transit-part-2-of-3", "2"), longer.substr(100, 100));
    EXPECT_EQ(opened("longer", "transit-part-3-of-3", "3"), longer.substr(200));
    // Sealed under the part's own label: a part cannot pass for another.
    EXPECT_THROW(opened("longer", "transit-part-1-of-3", "2"), Seal::Unreadable);
}

TEST_F(StagingTest, AStagedPlanIsReusedForItsKeyAndRestagedForANewOne) {
    handoff->setPartBytes(100);
    const std::string bytes = TestSupport::patterned(150);
    owe({.id = "c"}, bytes);
    // Called only to stage the two parts and their plan under the first key.
    owed("c");
    // The same key: nothing is read again, not even a recording now gone.
    std::filesystem::remove(store->audioDir() / "c.wav");
    // The note step shows as "aside" here, because no verdict for this capture has been kept yet.
    EXPECT_EQ(owed("c"), (std::vector<std::string>{"transit-part-1-of-2", "transit-part-2-of-2", "aside"}));

    // The server issued the note a new key: the old parts go, new ones come.
    writeAudio("c", bytes.substr(0, 80));
    addKey("c", otherKeyID);
    // The new key no longer matches the plan's, so the recording is read afresh. It now has 80
    // bytes, which fit in one piece, and the old part files must go with the old plan.
    EXPECT_EQ(owed("c"), (std::vector<std::string>{"transit", "aside"}));
    EXPECT_FALSE(std::filesystem::exists(staged("c") / "transit" / "transit-part-1-of-2"));
    EXPECT_EQ(opened("c", "transit", "audio", otherKeyID), bytes.substr(0, 80));
}

TEST_F(StagingTest, APlanNamingMorePartsThanTheRecordingNeedsIsStagedAgain) {
    // Read back as it stood, four billion parts were listed one by one.
    handoff->setPartBytes(100);
    const std::string bytes = TestSupport::patterned(150);
    owe({.id = "c"}, bytes);
    owed("c");
    const auto plan = staged("c") / "transit" / "plan.json";
    // The key still matches, so only the part count can give the plan away: 150 bytes in parts of
    // 100 need two. The number is also too large for a signed 32-bit integer.
    TestSupport::writeFile(plan, nlohmann::json({{"keyID", keyID}, {"parts", 4'000'000'000}}).dump());
    EXPECT_EQ(owed("c"), (std::vector<std::string>{"transit-part-1-of-2", "transit-part-2-of-2", "aside"}));
    // The plan itself is put right, not just the list, so the next pass starts from the true
    // count.
    EXPECT_EQ(TestSupport::readFile(plan), nlohmann::json({{"keyID", keyID}, {"parts", 2}}).dump());
    EXPECT_EQ(opened("c", "transit-part-2-of-2", "2"), bytes.substr(100));

    // With the recording gone, only what is staged can go: the parts there.
    std::filesystem::remove(store->audioDir() / "c.wav");
    // The second of the two real parts stays on disk, yet it is not listed below: its name ends in
    // "of-2", and the plan now speaks of another total.
    std::filesystem::remove(staged("c") / "transit" / "transit-part-1-of-2");
    TestSupport::writeFile(plan, nlohmann::json({{"keyID", keyID}, {"parts", 4'000'000'000}}).dump());
    // The content is not a real seal. Listing goes by file names and does not open the parts.
    TestSupport::writeFile(staged("c") / "transit" / "transit-part-7-of-4000000000", "sealed");
    EXPECT_EQ(owed("c"), (std::vector<std::string>{"transit-part-7-of-4000000000", "aside"}));
}

TEST_F(StagingTest, DeliveredPartsLeaveOnlyTheAdmissionWithItsPartCount) {
    handoff->setPartBytes(100);
    owe({.id = "parted"}, TestSupport::patterned(250));
    owe({.id = "whole"}, TestSupport::patterned(10));
    for (const char* id : {"parted", "whole"}) {
        noteDue(id);
        owed(id);
        // Stands in for delivery: a part file still there is a part still owed, and a missing one
        // has gone. The plan stays, because it alone still holds the key and the part count that
        // the admission must state.
        for (const auto& entry : std::filesystem::directory_iterator(staged(id) / "transit"))
            if (entry.path().filename() != "plan.json") std::filesystem::remove(entry.path());
    }
    // 250 bytes made three parts; with all three gone, a single admission takes their place.
    EXPECT_EQ(owed("parted"), (std::vector<std::string>{"admit", "create"}));
    // Jobs in flight are named "capture|kind", the same text the session's tasks carry as their
    // description.
    EXPECT_EQ(owed("parted", {"parted|admit"}), (std::vector<std::string>{"create"}));

    const auto admitted = [&](const std::string& id) {
        // Performing the job writes its body to admit.json, which is read back here; nothing is
        // sent.
        handoff->perform(record(id), Kind{Kind::Case::admit}, "token");
        return nlohmann::json::parse(TestSupport::readFile(staged(id) / "admit.json"));
    };
    const auto parted = admitted("parted");
    EXPECT_EQ(parted["op"], "audio");
    EXPECT_EQ(parted["parts"], 3);
    EXPECT_EQ(parted["key_id"], keyID);
    EXPECT_EQ(parted["note_id"], "parted");
    EXPECT_TRUE(parted.contains("report"));
    // A recording sent whole states null, not a count of 1.
    EXPECT_TRUE(admitted("whole")["parts"].is_null());
}

TEST_F(StagingTest, AMissingRecordingFailsItsCaptureAlone) {
    // Has a row, a key and a verdict but no file, so it gets as far as sealing and fails there.
    insert({.id = "gone"});
    addKey("gone");
    owe({.id = "here"}, "pcm");
    noteDue("gone");
    noteDue("here");

    const auto report = handoff->handOff("token");
    EXPECT_EQ(report.started, 2);
    EXPECT_EQ(running(), (std::vector<std::string>{"here|transit", "here|create"}));
    const auto failed = eventsNamed("handoff_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].second["capture"], "gone");
    // The failure came while listing the capture's jobs, before there was a kind to blame. Its
    // creation is therefore not started either, although the note was due.
    EXPECT_FALSE(failed[0].second.contains("kind"));
}

TEST_F(StagingTest, TheNoteStepsOweAtMostOneJob) {
    struct Case {
        const char* name;
        TestSupport::HandoffRow row;
        // True when the server's verdict "note" is kept beforehand, which turns the aside question
        // into a creation.
        bool due;
        std::set<std::string> inFlight;
        std::vector<std::string> owed;
    };
    // All rows share one store, so each needs an id of its own. The note steps exclude one
    // another: a created note can owe only its fill, and one not yet created owes either the aside
    // or the creation. A job in flight holds its step back, and a creation in flight holds back
    // the fill as well, even where the row already says created.
    const std::vector<Case> cases = {
        {"created, unfilled", {.id = "a", .audioUploaded = true, .noteCreated = true}, false, {}, {"fill"}},
        {"fill waits for create", {.id = "b", .audioUploaded = true, .noteCreated = true}, false, {"b|create"}, {}},
        {"fill in flight", {.id = "c", .audioUploaded = true, .noteCreated = true}, false, {"c|fill"}, {}},
        {"blank transcript",
         {.id = "d", .rawTranscript = " \n\t ", .audioUploaded = true, .noteCreated = true},
         false,
         {},
         {}},
        {"aside due", {.id = "e", .audioUploaded = true}, false, {}, {"aside"}},
        {"aside in flight", {.id = "f", .audioUploaded = true}, false, {"f|aside"}, {}},
        // Heard nothing: the aside question waits for the recording.
        {"aside candidate, audio owed",
         {.id = "g", .rawTranscript = "", .speechEndMs = std::nullopt},
         false,
         {},
         {"transit"}},
        {"aside candidate, audio up",
         {.id = "h", .rawTranscript = "", .speechEndMs = std::nullopt, .audioUploaded = true},
         false,
         {},
         {"aside"}},
        {"create due", {.id = "i", .audioUploaded = true}, true, {}, {"create"}},
        {"create in flight", {.id = "j", .audioUploaded = true}, true, {"j|create"}, {}},
        {"everything done", {.id = "k", .audioUploaded = true, .noteCreated = true, .noteFilled = true}, false, {}, {}},
    };
    for (const auto& test : cases) {
        owe(test.row, "pcm");
        if (test.due) noteDue(test.row.id);
        EXPECT_EQ(owed(test.row.id, test.inFlight), test.owed) << test.name;
    }
}

TEST_F(StagingTest, TheNoteStepReadsTheHandoffsOwnClock) {
    // Heard nothing and not yet transcribed: the aside question waits a
    // minute after the recording's end (1005 s) for a transcript.
    owe({.id = "c",
         .state = "recorded",
         .rawTranscript = std::nullopt,
         .speechEndMs = std::nullopt,
         .audioUploaded = true},
        "pcm");
    // Set far ahead on purpose of the check: if the note step read this clock, the minute would be
    // long over and the aside would be owed at 1030.
    notes->setClock([] { return TestSupport::atSeconds(99999); });
    // 25 seconds after the recording's end, so the wait is still on; 1066 below is 61 seconds
    // after it.
    clockNow = 1030;
    EXPECT_TRUE(owed("c").empty());
    clockNow = 1066;
    EXPECT_EQ(owed("c"), (std::vector<std::string>{"aside"}));
}

TEST_F(StagingTest, CapturesThatAreNotTheirOwnStandardNoteOweNothing) {
    struct Case {
        const char* name;
        TestSupport::HandoffRow row;
    };
    const std::vector<Case> cases = {
        {"still recording", {.id = "a", .state = "recording"}},
        {"another note", {.id = "b", .noteID = "note-b"}},
        {"no organisation", {.id = "c", .orgID = std::nullopt}},
    };
    for (const auto& test : cases) {
        // Each row gets its recording and key, so the refusal can only come from the row itself.
        owe(test.row, "pcm");
        EXPECT_FALSE(handoff->isEligible(record(test.row.id))) << test.name;
        EXPECT_TRUE(owed(test.row.id).empty()) << test.name;
    }

    owe({.id = "deleted"}, "pcm");
    // The capture row is an ordinary one here. What rules it out is the kept note, looked up by
    // the same id, so eligibility depends on both.
    ZorurAza::KeptNote deleted;
    deleted.noteID = "deleted";
    deleted.deleted = true;
    store->keepNote("deleted", deleted);
    EXPECT_FALSE(handoff->isEligible(record("deleted")));

    owe({.id = "private"}, "pcm");
    ZorurAza::KeptNote secret;
    secret.noteID = "private";
    secret.privacy = ZorurAza::Privacy::private_;
    store->keepNote("private", secret);
    EXPECT_FALSE(handoff->isEligible(record("private")));

    // Eligible but without a key: the capture owes nothing for now, and not even its staging
    // folder is made, since nothing can be sealed yet.
    insert({.id = "keyless"});
    writeAudio("keyless", "pcm");
    EXPECT_TRUE(handoff->isEligible(record("keyless")));
    EXPECT_TRUE(owed("keyless").empty());
    EXPECT_FALSE(std::filesystem::exists(staged("keyless")));
}

TEST_F(StagingTest, RequestsGoToTheServerWithTheBearerAndTheirStagedBodies) {
    owe({.id = "c", .audioUploaded = true, .noteCreated = true}, "pcm");
    // Performing builds the request for the kind it is given. The row already counts its audio as
    // uploaded, so jobsFor would not have listed this one.
    const auto storage = handoff->perform(record("c"), Kind{Kind::Case::transit}, "tok");
    EXPECT_EQ(storage.request.method, "POST");
    // The object's path is organisation, capture id, then a file name from the capture id and the
    // key id, lower-cased with its dashes dropped. A new key therefore gives a new object name.
    EXPECT_EQ(storage.request.url,
              "https://db.example/base/storage/v1/object/captures/org-1/c/c.0f1e2d3c4b5a69788796a5b4c3d2e1f0.transit");
    EXPECT_EQ(storage.request.header("apikey"), "anon-key");
    EXPECT_EQ(storage.request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(storage.request.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(storage.request.timeout, std::chrono::seconds(60));
    EXPECT_EQ(storage.file, staged("c") / "transit" / "transit");
    const auto part = handoff->perform(record("c"), Kind::transitPart(2, 3), "tok");
    EXPECT_TRUE(part.request.url.ends_with(".transit.part-2-of-3")) << part.request.url;
    EXPECT_EQ(part.file, staged("c") / "transit" / "transit-part-2-of-3");

    const auto fill = handoff->perform(record("c"), Kind{Kind::Case::fill}, "tok");
    // The origin was given with a trailing slash, which must not be doubled in the address.
    EXPECT_EQ(fill.request.url, "https://app.example/api/watch/capture");
    EXPECT_EQ(fill.request.header("Content-Type"), "application/json");
    EXPECT_EQ(fill.file, staged("c") / "fill.json");
    const std::string text = TestSupport::readFile(fill.file);
    const auto body = nlohmann::json::parse(text);
    // Parsing and dumping again gives sorted keys and no spaces, so equal texts show that the
    // staged body was written that way.
    EXPECT_EQ(text, body.dump()) << "compact, keys sorted";
    EXPECT_EQ(body["op"], "fill");
    const auto sealed = Seal::base64(body["sealed_transcript"].get<std::string>());
    ASSERT_TRUE(sealed);
    // The transcript has a label of its own, "c#fill", so it cannot be swapped with sealed audio,
    // although both use the note's key.
    const auto opened =
        nlohmann::json::parse(Platform::toString(Seal::openTransit(transitKey("c"), "org-1", "c", "c#fill", *sealed)));
    EXPECT_EQ(opened["raw"], "buy more tea");

    // These kinds exist but this capture may not use them; they are refused with an exception
    // before there is any request.
    for (const auto kind : {Kind{Kind::Case::audio}, Kind::part(1, 2), Kind{Kind::Case::manifest}})
        EXPECT_THROW(handoff->perform(record("c"), kind, "tok"), CaptureHandoff::Ineligible) << kind.text();
}

TEST_F(StagingTest, IdsThatWouldLeaveTheirPlaceFailTheirCapture) {
    // A capture id is a folder of the staging area; an org id is part of an
    // object name.
    owe({.id = "..", .noteID = ".."}, "pcm");
    owe({.id = "slashed", .orgID = "org/../other"}, "pcm");
    noteDue("slashed");
    EXPECT_THROW(handoff->jobsFor(record(".."), {}), ZorurAza::CaptureFileNameError);

    EXPECT_EQ(handoff->handOff("tok").started, 0);
    std::map<std::string, std::string> failures;
    // Joins the failed kinds of each capture. The bad capture id fails while its jobs are listed,
    // so it logs one event without a kind, ";". The bad organisation id fails each job as it
    // starts, giving "transit;create;".
    for (const auto& [name, fields] : eventsNamed("handoff_failed"))
        failures[fields["capture"]] += fields.value("kind", "") + ";";
    EXPECT_EQ(failures, (std::map<std::string, std::string>{{"..", ";"}, {"slashed", "transit;create;"}}));
    EXPECT_FALSE(std::filesystem::exists(folder / "transit"));
    EXPECT_TRUE(running().empty());

    // No web origin: nothing for the endpoint.
    ZorurAza::ServerNotes originless(*store, std::nullopt);
    // Uses a staging folder of its own, so its files do not mix with those of the fixture's
    // hand-off.
    CaptureHandoff bare(*store, originless, http, uploads, folder / "Bare");
    owe({.id = "c", .audioUploaded = true}, "pcm");
    EXPECT_THROW(bare.perform(record("c"), Kind{Kind::Case::aside}, "tok"), ZorurAza::ServerNotes::Refused);
}

}  // namespace
