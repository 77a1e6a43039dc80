/*
 * Checks how ServerNotes treats a capture that may hold no speech: whether its note step waits,
 * asks, sets the capture aside or proceeds. A table first pins which transcripts consist only of
 * stock phrases. The fixture tests then insert capture rows, move clockNow, store "aside:" marks
 * and read the decision back. Start times and the clock are in seconds while durations are in
 * milliseconds, which matters in each sum below.
 */
#include "NotesFixture.h"

#include <limits>

namespace {

using ZorurAza::Aside;
using ZorurAza::ServerNotes;

// The text has to split completely into stock phrases, and the length counts too: one phrase
// passes at 9 s and at 60 s but not at 12 s, while three pass at 30 s. Text without words, or an
// absent or negative length, is never stock.
TEST(StockPhrases, WholeTextsOfStockPhrasesOnly) {
    const struct {
        std::optional<std::string> text;
        std::optional<std::int64_t> durationMs;
        bool stock;
    } cases[] = {
        {"Thanks for watching!", 12000, false},  // one phrase in a middling recording
        {"Thanks for watching!", 9000, true},
        {"Thanks for watching!", 60000, true},
        {"Thank you. Bye bye. You", 30000, true},  // three phrases
        {"thank you thank", 5000, false},          // the last word starts no phrase
        {"thanks you", 5000, true},                // ("thanks") then ("you")
        {"bye-bye", 5000, true},
        {"bye\u2019bye", 5000, true},  // a typographic apostrophe splits
        {"bye'bye", 5000, false},      // "'" keeps one word
        {"THANK YOU", 5000, true},
        {"", 5000, false},
        {std::nullopt, 5000, false},
        {"...", 5000, false},
        {"thank you", std::nullopt, false},
        {"thank you", -1, false},
        {"buy milk", 5000, false},
        {"\xff thank you \xfe", 5000, true},  // ill-formed bytes split like symbols
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerNotes::isStockOnly(c.text, c.durationMs), c.stock) << c.text.value_or("(none)");
}

class Asides : public TestSupport::NotesFixture {};

TEST_F(Asides, CandidatesAndWaiting) {
    // Ends at 1000 + 5 = 1005 s.
    insert({.id = "silent", .startedAt = 1000, .durationMs = 5000, .noteID = "silent", .orgID = "o"});
    const auto silent = record("silent");
    EXPECT_TRUE(ServerNotes::isAsideCandidate(silent));
    // One second short of a minute after the end at 1005 s. The step turns from wait to ask at
    // exactly 1065 s, so the limit itself no longer waits.
    clockNow = 1005 + 59;
    EXPECT_EQ(notes->noteStep(silent, notes->now()), ServerNotes::NoteStep::wait);
    clockNow = 1005 + 60;
    EXPECT_EQ(notes->noteStep(silent, notes->now()), ServerNotes::NoteStep::ask);
    clockNow = 0;  // an end in the future waits too
    EXPECT_TRUE(ServerNotes::waitForAside(silent, notes->now()));

    // A known end of speech means that something was said, so there is nothing to wait for.
    insert({.id = "speech", .noteID = "speech", .speechEndMs = 100});
    EXPECT_FALSE(ServerNotes::isAsideCandidate(record("speech")));
    EXPECT_FALSE(ServerNotes::waitForAside(record("speech"), notes->now()));
    // Without a length the end of the recording cannot be worked out, so such a capture is no
    // candidate and is not held back.
    insert({.id = "nolength", .durationMs = std::nullopt});
    EXPECT_FALSE(ServerNotes::isAsideCandidate(record("nolength")));
    EXPECT_FALSE(ServerNotes::waitForAside(record("nolength"), notes->now()));
}

TEST_F(Asides, FarTimesNeverOverflow) {
    // The largest 64-bit length on a huge start time. Integer arithmetic on the sum would
    // overflow; the end has to come out as far in the future, so the capture waits and its minute
    // of silence has not passed.
    insert({.id = "far",
            .startedAt = 1e300,
            .durationMs = std::numeric_limits<std::int64_t>::max(),
            .lastError = "speech: no speech recognized"});
    const auto far = record("far");
    EXPECT_TRUE(ServerNotes::waitForAside(far, notes->now()));
    EXPECT_FALSE(ServerNotes::heardNothingUntranscribed(far, notes->now()));
    // The opposite extreme ends far in the past, so there is no wait left.
    insert({.id = "early",
            .startedAt = -1e300,
            .durationMs = std::numeric_limits<std::int64_t>::min(),
            .lastError = "speech: no speech recognized"});
    EXPECT_FALSE(ServerNotes::waitForAside(record("early"), notes->now()));
}

TEST_F(Asides, NoteStepFollowsTheMark) {
    // The speech end keeps this capture from being a candidate, so the waiting time plays no part
    // and the mark alone decides.
    insert({.id = "own", .noteID = "own", .speechEndMs = 1});
    insert({.id = "other", .noteID = "elsewhere"});
    insert({.id = "none"});
    insert({.id = "created", .noteID = "created", .noteCreated = true});
    // This capture belongs to another note, so the mark under its id has no effect and the step
    // still proceeds.
    notes->setMeta("aside:other", "set_aside");
    EXPECT_EQ(notes->noteStep(record("other"), notes->now()), ServerNotes::NoteStep::proceed);
    EXPECT_EQ(notes->noteStep(record("none"), notes->now()), ServerNotes::NoteStep::proceed);
    EXPECT_EQ(notes->noteStep(record("created"), notes->now()), ServerNotes::NoteStep::proceed);
    EXPECT_EQ(notes->noteStep(record("own"), notes->now()), ServerNotes::NoteStep::ask);
    notes->setMeta("aside:own", "set_aside");
    EXPECT_EQ(notes->noteStep(record("own"), notes->now()), ServerNotes::NoteStep::setAside);
    notes->setMeta("aside:own", "note_unheard");
    EXPECT_EQ(notes->noteStep(record("own"), notes->now()), ServerNotes::NoteStep::proceed);
    // An unknown word reads as no mark, not as one of the known answers.
    notes->setMeta("aside:own", "maybe");
    EXPECT_EQ(notes->aside("own"), std::nullopt);
    // A private capture is never asked about.
    notes->setMeta("aside:own", "set_aside");
    // The "set_aside" mark is still stored at this point, so proceed shows that privacy outranks
    // it.
    store->keepNote("own", TestSupport::keptNote("own", ZorurAza::Privacy::private_));
    EXPECT_EQ(notes->noteStep(record("own"), notes->now()), ServerNotes::NoteStep::proceed);
}

TEST_F(Asides, RecordAsideRetiresASetAsideCapture) {
    // The "speech" part of the error shows that the device itself heard nothing. The capture is
    // therefore closed as transcribed by "speech" with empty text, and all three progress flags
    // are set.
    insert({.id = "both", .lastError = "speech: no speech recognized; cloud: no speech recognized"});
    notes->recordAside("both", Aside::setAside);
    auto both = record("both");
    EXPECT_EQ(both.state, ZorurAza::CaptureState::transcribed);
    EXPECT_EQ(both.transcribedBy, "speech");
    EXPECT_EQ(both.rawTranscript, "");
    EXPECT_TRUE(both.audioUploaded && both.noteCreated && both.noteFilled);
    EXPECT_EQ(notes->aside("both"), Aside::setAside);

    // Only the cloud heard nothing here. The flags are set just the same, but the state stays
    // recorded, since no transcript came from the device.
    insert({.id = "cloudonly", .lastError = "cloud: no speech recognized"});
    notes->recordAside("cloudonly", Aside::setAside);
    auto cloudOnly = record("cloudonly");
    EXPECT_EQ(cloudOnly.state, ZorurAza::CaptureState::recorded);
    EXPECT_TRUE(cloudOnly.audioUploaded && cloudOnly.noteCreated && cloudOnly.noteFilled);

    // "note" for a candidate not yet found to hear nothing is kept unheard.
    insert({.id = "quiet", .durationMs = 3000});
    notes->recordAside("quiet", Aside::note);
    EXPECT_EQ(notes->aside("quiet"), Aside::noteUnheard);
    // A known end of speech makes this no candidate, so the plain mark is stored and not the
    // unheard one.
    insert({.id = "spoken", .speechEndMs = 10});
    notes->recordAside("spoken", Aside::note);
    EXPECT_EQ(notes->aside("spoken"), Aside::note);
}

TEST_F(Asides, HeardNothingNeedsADeviceLegAndAMinute) {
    // A finished transcript of white space counts at once; the clock is not moved for it.
    insert({.id = "t", .state = "transcribed", .rawTranscript = " "});
    EXPECT_TRUE(ServerNotes::heardNothing(record("t"), notes->now()));
    // Ends at 1000 + 5 = 1005 s, so the minute is over at 1065 s: 1064.9 is still too early and
    // 1065 is enough.
    insert({.id = "r", .startedAt = 1000, .durationMs = 5000, .lastError = "speech: no speech recognized"});
    clockNow = 1064.9;
    EXPECT_FALSE(ServerNotes::heardNothing(record("r"), notes->now()));
    clockNow = 1065;
    EXPECT_TRUE(ServerNotes::heardNothing(record("r"), notes->now()));
    // The cloud's word alone does not count, however long ago the recording ended.
    insert({.id = "c", .startedAt = 0, .lastError = "cloud: no speech recognized"});
    EXPECT_FALSE(ServerNotes::heardNothing(record("c"), notes->now()));
}

}  // namespace
