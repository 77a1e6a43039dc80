// Pinned notes, the opening policy and the capture control guard.
#include "ZorurAza/Devices/CaptureControlGuard.h"
#include "ZorurAza/Devices/PinnedNotes.h"
#include "ZorurAza/Devices/WatchOpeningPolicy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using ZorurAza::CaptureControlGuard;
using ZorurAza::PinnedRow;
using ZorurAza::WatchOpening;
namespace PinnedNotes = ZorurAza::PinnedNotes;

namespace {

// The row itself is good wherever there is one, so the kind alone decides: wrong case, missing, a
// number, or a payload that is no object.
TEST(PinnedNotesTest, OnlyAnExactPinnedKindCarriesRows) {
    json row = {{"id", "n1"}, {"title", "t"}};
    for (const json& payload : {json{{"kind", "Pinned"}, {"rows", {row}}}, json{{"rows", {row}}},
                                json{{"kind", 1}, {"rows", {row}}}, json::array()}) {
        EXPECT_FALSE(PinnedNotes::isPinned(payload)) << payload;
        EXPECT_TRUE(PinnedNotes::rows(payload).empty()) << payload;
    }
    EXPECT_EQ(PinnedNotes::rows({{"kind", "pinned"}, {"rows", {row}}}).size(), 1u);
}

// Five entries give three rows. The one without a title and the one with a numeric id are dropped,
// and the others keep their order.
TEST(PinnedNotesTest, EachEntryBecomesTheRowItShows) {
    json payload = {{"kind", "pinned"},
                    {"rows",
                     {
                         {{"id", "locked"}, {"locked", true}, {"title", "secret plans"}, {"more", true}},
                         {{"id", "no-title"}, {"preview", "p"}},
                         {{"id", 7}, {"title", "numeric id"}},
                         {{"id", "both"}, {"title", "Both"}, {"text", "full"}, {"preview", "short"}, {"more", true}},
                         {{"id", "preview"}, {"title", "P"}, {"preview", "short"}, {"locked", "yes"}, {"more", 1}},
                     }}};
    auto rows = PinnedNotes::rows(payload);
    ASSERT_EQ(rows.size(), 3u);

    // A locked entry keeps its id and nothing else from the payload: title and more were both
    // sent, yet the row holds neither, so nothing of the note's content can be shown.
    EXPECT_EQ(rows[0], (PinnedRow{"locked", true, std::nullopt, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(rows[0].heading(), "a locked note");
    EXPECT_EQ(rows[0].opensOn(), "opens on your iPhone");
    EXPECT_EQ(rows[0].reading(), std::nullopt);
    EXPECT_EQ(rows[0].rest(), std::nullopt);

    // This entry has both text and preview, and the full text wins. Its more flag is a real true,
    // which is what brings up the hint about the rest.
    EXPECT_EQ(rows[1].heading(), "Both");
    EXPECT_EQ(rows[1].reading(), "full");
    EXPECT_EQ(rows[1].rest(), "the rest is on your phone");
    EXPECT_EQ(rows[1].opensOn(), std::nullopt);

    // Without a text the preview is read. The number 1 in more is not a Boolean either, so there
    // is no hint about the rest.
    EXPECT_EQ(rows[2].reading(), "short");
    EXPECT_FALSE(rows[2].isLocked) << "\"locked\" that is not a Boolean counts as false";
    EXPECT_EQ(rows[2].rest(), std::nullopt);
    EXPECT_NE(std::hash<PinnedRow>{}(rows[1]), std::hash<PinnedRow>{}(rows[2]));
}

// An object that lacks a field costs only its own row, as in the test above, but an entry that is
// no object voids the good row beside it too.
TEST(PinnedNotesTest, OneEntryThatIsNoDictionaryEmptiesTheWhole) {
    json payload = {{"kind", "pinned"}, {"rows", {{{"id", "a"}, {"title", "A"}}, "stray"}}};
    EXPECT_TRUE(PinnedNotes::rows(payload).empty());
    EXPECT_TRUE(PinnedNotes::rows({{"kind", "pinned"}, {"rows", "not a list"}}).empty());
}

// With the setting off, only captureIntent starts a recording; the widget alone does not. With it
// on, every opening does.
TEST(WatchOpeningPolicyTest, OnlyTheSettingOrTheRecordGestureStarts) {
    using ZorurAza::WatchOpeningPolicy::startsRecording;
    EXPECT_FALSE(startsRecording(WatchOpening::plain, false));
    EXPECT_FALSE(startsRecording(WatchOpening::captureWidget, false));
    EXPECT_TRUE(startsRecording(WatchOpening::captureIntent, false));
    for (auto opening : WatchOpening::allCases)
        EXPECT_TRUE(startsRecording(opening, true));
    // Raw values are matched with their exact case, so a misspelt one gives none and no default.
    EXPECT_EQ(WatchOpening::fromRawValue("captureintent"), std::nullopt);
    EXPECT_STREQ(ZorurAza::WatchOpeningPolicy::startOnOpenKey, "startRecordingOnOpen");
}

// Seconds are counted from a base of 1000, so t(-5) is still a positive time. The cast is needed
// because fractional seconds do not convert to the clock's duration by themselves.
Platform::SystemTime t(double seconds) {
    return Platform::SystemTime(
        std::chrono::duration_cast<Platform::SystemTime::duration>(std::chrono::duration<double>(1000 + seconds)));
}

TEST(CaptureControlGuardTest, StartsOnlyOnceSettledAndRearmed) {
    using Verdict = CaptureControlGuard::Verdict;
    CaptureControlGuard guard(t(0));
    struct Case {
        bool recording;
        double at;
        Verdict verdict;
    };
    // The guard opened at 0 and the wait is one second, with its end included: 0.99 is too soon,
    // 1.0 starts. A press while recording stops at once, even at 0.1. A time before the opening,
    // as after a clock set back, counts as too soon.
    for (const auto& [recording, at, verdict] : {
             Case{false, 0.99, Verdict::tooSoonAfterOpening},
             Case{false, 1.0, Verdict::start},
             Case{true, 0.1, Verdict::stop},
             Case{false, -5, Verdict::tooSoonAfterOpening},
         }) {
        EXPECT_EQ(guard.press(recording, t(at)), verdict) << at;
    }

    // After a stop the wait is 1.5 seconds: a stop at 10 refuses 11.49 and allows 11.5. The press
    // at 9 is long past the opening wait, so only the stop rule can refuse it.
    guard.stopped(t(10));
    EXPECT_EQ(guard.press(false, t(11.49)), Verdict::tooSoonAfterStop);
    EXPECT_EQ(guard.press(false, t(11.5)), Verdict::start);
    EXPECT_EQ(guard.press(false, t(9)), Verdict::tooSoonAfterStop) << "before the stop";

    // Coming to the front starts the opening wait afresh. At 20.5 both waits still run, half a
    // second into each, and the opening is the one reported.
    guard.cameToFront(t(20));
    guard.stopped(t(20));
    EXPECT_EQ(guard.press(false, t(20.5)), Verdict::tooSoonAfterOpening) << "both rules apply";
    EXPECT_EQ(guard.lastStop(), t(20));
    EXPECT_EQ(guard.frontSince(), t(20));
}

// The verdicts that act are the two that change the recording; both too-soon verdicts leave it as
// it is.
TEST(CaptureControlGuardTest, OnlyStartAndStopAct) {
    using Verdict = CaptureControlGuard::Verdict;
    EXPECT_TRUE(Verdict(Verdict::start).acts());
    EXPECT_TRUE(Verdict(Verdict::stop).acts());
    EXPECT_FALSE(Verdict(Verdict::tooSoonAfterOpening).acts());
    EXPECT_FALSE(Verdict(Verdict::tooSoonAfterStop).acts());
    EXPECT_EQ(Verdict::fromRawValue("tooSoonAfterStop"), Verdict::tooSoonAfterStop);
    EXPECT_EQ(Verdict::fromRawValue("Start"), std::nullopt);
}

}  // namespace
