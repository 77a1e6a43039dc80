// One hand-off pass over the manual session: what it starts, what it leaves
// to the jobs in flight, and how it restarts a stale capture's jobs.
#include "HandoffFixture.h"

using ZorurAza::CaptureHandoff;

namespace {

class PassTest : public TestSupport::HandoffFixture {
protected:
    std::optional<std::string> mark(const std::string& id) { return store->meta("handoff_restart:" + id); }
};

TEST_F(PassTest, JobsInFlightAreNotStartedAgain) {
    owe({.id = "c"}, "pcm");
    noteDue("c");
    EXPECT_EQ(handoff->handOff("tok"), (CaptureHandoff::Report{2, 0}));
    EXPECT_EQ(running(), (std::vector<std::string>{"c|transit", "c|create"}));
    const auto started = eventsNamed("handoff");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].second, nlohmann::json({{"started", 2}, {"in_flight", 0}}));

    EXPECT_EQ(handoff->handOff("tok"), (CaptureHandoff::Report{0, 2}));
    EXPECT_EQ(system.uploads().size(), 2u);
    EXPECT_EQ(eventsNamed("handoff").size(), 1u) << "a pass that starts nothing says nothing";
    EXPECT_EQ(system.upload("c|create")->request.header("Authorization"), "Bearer tok");
}

TEST_F(PassTest, AStaleCaptureHasItsJobsCancelledAndStartedAfreshOnce) {
    owe({.id = "c"}, "pcm");
    noteDue("c");
    handoff->handOff("tok");
    const auto first = system.uploads();

    // Ended at 1005 s: stale 901 s later.
    clockNow = 1906;
    EXPECT_EQ(handoff->handOff("new-tok"), (CaptureHandoff::Report{2, 2}));
    const auto stale = eventsNamed("handoff_stale");
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].second, nlohmann::json({{"capture", "c"}, {"kinds", {"transit", "create"}}}));
    EXPECT_EQ(mark("c"), "1906.0");
    EXPECT_EQ(running(), (std::vector<std::string>{"c|transit", "c|create"}));
    for (const auto& upload : first)
        EXPECT_NE(system.upload(*upload.description)->identifier, upload.identifier) << "a new task";
    EXPECT_EQ(system.upload("c|create")->request.header("Authorization"), "Bearer new-tok");

    // The cancelled tasks report their end: no refusal, nothing changes.
    system.deliver();
    const auto done = eventsNamed("handoff_done");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].second["ok"], false);
    EXPECT_EQ(store->meta("queue_refusal_status"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(staged("c") / "create.json"));

    // Within 900 s of the restart the capture is not stale.
    clockNow = 1906 + 900;
    EXPECT_EQ(handoff->handOff("tok"), (CaptureHandoff::Report{0, 2}));
    EXPECT_EQ(eventsNamed("handoff_stale").size(), 1u);
    clockNow = 1906 + 900.5;
    EXPECT_EQ(handoff->handOff("tok").started, 2);
    EXPECT_EQ(mark("c"), "2806.5");
}

TEST_F(PassTest, AStaleCaptureWithNothingInFlightStartsWithoutAMark) {
    owe({.id = "c"}, "pcm");
    noteDue("c");
    clockNow = 5000;
    EXPECT_EQ(handoff->handOff("tok").started, 2);
    EXPECT_EQ(mark("c"), std::nullopt);
    EXPECT_TRUE(eventsNamed("handoff_stale").empty());

    // Still in flight at the next pass: now they are restarted and marked.
    EXPECT_EQ(handoff->handOff("tok").started, 2);
    EXPECT_EQ(mark("c"), "5000.0");
    EXPECT_EQ(eventsNamed("handoff_stale").size(), 1u);
}

TEST_F(PassTest, AMarkThatIsNoTimeCountsAsNone) {
    owe({.id = "c"}, "pcm");
    noteDue("c");
    handoff->handOff("tok");
    for (const char* text : {"soon", "inf", "nan", "12x", "", "1e300", "-1e300"}) {
        store->setMeta("handoff_restart:c", text);
        clockNow = 1906;
        const auto before = system.uploads().size();
        EXPECT_EQ(handoff->handOff("tok").started, 2) << text << ": stale by its end alone";
        EXPECT_EQ(system.uploads().size(), before + 2) << text;
    }
}

TEST_F(PassTest, OtherCapturesJobsAndForeignTasksStayInFlight) {
    owe({.id = "old", .startedAt = 10}, "pcm");
    owe({.id = "new"}, "pcm");
    noteDue("old");
    noteDue("new");
    system.start(std::string(CaptureHandoff::sessionIdentifier), "not a job");
    handoff->handOff("tok");
    clockNow = 1000;  // "old" is stale, "new" is not
    const auto report = handoff->handOff("tok");
    EXPECT_EQ(report, (CaptureHandoff::Report{2, 5}));
    EXPECT_EQ(eventsNamed("handoff_stale").at(0).second["capture"], "old");
    EXPECT_TRUE(system.upload("not a job").has_value());
    EXPECT_EQ(system.upload("not a job")->state, Platform::BackgroundTaskState::running);
}

TEST_F(PassTest, ACreatedNoteWithABlankTranscriptIsMarkedFilled) {
    owe({.id = "blank", .rawTranscript = " \n ", .audioUploaded = true, .noteCreated = true}, "pcm");
    owe({.id = "none", .rawTranscript = std::nullopt, .audioUploaded = true, .noteCreated = true}, "pcm");
    // Not the hand-off's own kind of capture: marked all the same.
    owe({.id = "other", .noteID = "note-x", .rawTranscript = "", .audioUploaded = true, .noteCreated = true}, "pcm");
    EXPECT_EQ(handoff->handOff("tok").started, 0);
    EXPECT_TRUE(record("blank").noteFilled);
    EXPECT_TRUE(record("other").noteFilled);
    EXPECT_FALSE(record("none").noteFilled) << "no transcript yet: it may still come";
    EXPECT_FALSE(record("blank").serverWritten);
}

TEST_F(PassTest, WhatACrashLeftStagedIsSweptOnceItsJobIsDone) {
    // Done before the crash, its files not yet removed: the recording was
    // admitted and the note created; a body write was cut off.
    owe({.id = "done", .audioUploaded = true, .noteCreated = true, .noteFilled = true}, "pcm");
    std::filesystem::create_directories(staged("done") / "transit");
    std::ofstream(staged("done") / "transit" / "transit") << "sealed";
    std::ofstream(staged("done") / "create.json") << "{}";
    std::ofstream(staged("done") / ".fill.json.a1B2c3") << "{";
    // Still going: an in-flight create keeps its body, the owed parts theirs.
    owe({.id = "going"}, "pcm");
    noteDue("going");
    handoff->handOff("tok");
    answer("going|transit", 200, "{}");
    std::ofstream(staged("going") / ".aside.json.x1Y2z3") << "{";

    handoff->handOff("tok");
    EXPECT_FALSE(std::filesystem::exists(staged("done")));
    EXPECT_TRUE(std::filesystem::exists(staged("going") / "create.json"));
    EXPECT_TRUE(std::filesystem::exists(staged("going") / "transit" / "plan.json"));
    EXPECT_FALSE(std::filesystem::exists(staged("going") / ".aside.json.x1Y2z3"));
    EXPECT_EQ(running(), (std::vector<std::string>{"going|create", "going|admit"}));
}

}  // namespace
