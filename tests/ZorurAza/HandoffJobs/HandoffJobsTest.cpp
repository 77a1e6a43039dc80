/*
 * Checks the text forms and the time rule of handoff jobs on plain values. A kind has its own
 * text, a job is a capture id, a bar and that text, and a plan is a small JSON object from which
 * the list of transit kinds follows. Bad input parses to no value. Staleness stands apart: it
 * follows from a capture record, the current time and an optional mark.
 */
#include "ZorurAza/HandoffJobs/HandoffJobs.h"

#include <gtest/gtest.h>

namespace {

using ZorurAza::HandoffJobs;
using Kind = HandoffJobs::Kind;
using Job = HandoffJobs::Job;
using Plan = HandoffJobs::TransitPlan;
using namespace std::chrono_literals;

// Each text is tried alone and behind a capture id, in both directions. The 10 of 12 case covers
// numbers of more than one digit.
TEST(CaptureHandoffKind, TextAndParseRoundTrip) {
    const std::vector<std::pair<Kind, std::string>> cases{
        {Kind{Kind::Case::transit}, "transit"},   {Kind::transitPart(2, 3), "transit-part-2-of-3"},
        {Kind{Kind::Case::admit}, "admit"},       {Kind{Kind::Case::aside}, "aside"},
        {Kind{Kind::Case::create}, "create"},     {Kind{Kind::Case::fill}, "fill"},
        {Kind{Kind::Case::audio}, "audio"},       {Kind::part(10, 12), "part-10-of-12"},
        {Kind{Kind::Case::manifest}, "manifest"},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(kind.text(), text);
        EXPECT_EQ(Kind::parse(text), kind) << text;
        EXPECT_EQ(Job::parse("cap-1|" + text), (Job{"cap-1", kind})) << text;
        EXPECT_EQ((Job{"cap-1", kind}).description(), "cap-1|" + text);
    }
}

// Parsing is looser than writing: doubled and trailing hyphens are passed over, so several texts
// can mean one kind. Writing the parsed kind again need not give the same text.
TEST(CaptureHandoffKind, LooseAndBrokenTexts) {
    EXPECT_EQ(Kind::parse("part--2-of-3"), Kind::part(2, 3));
    EXPECT_EQ(Kind::parse("transit-part--2--of-3-"), Kind::transitPart(2, 3));
    // The last text holds a number too large for a 64-bit integer; it is refused and not wrapped
    // to a small part.
    for (const auto* text : {"transit-2-of-3", "part-2-of", "part-x-of-3", "part-2-by-3", "part-2-of-3-of", "Create",
                             "", "part-99999999999999999999-of-1"})
        EXPECT_FALSE(Kind::parse(text)) << text;
}

TEST(CaptureHandoffJob, DescriptionsThatNameNoJob) {
    // The capture id names staging folders: anything but one file name parses to none.
    for (const auto* text :
         {"|create", "cap|", "cap", "cap|create|x", "cap|nope", "../x|create", "a/b|fill", "..|transit", ".|audio"})
        EXPECT_FALSE(Job::parse(text)) << text;
    // A dot within the id is fine; only an id that is wholly "." or ".." is refused.
    EXPECT_EQ(Job::parse("c.1|fill"), (Job{"c.1", Kind{Kind::Case::fill}}));
}

TEST(CaptureHandoffPlan, JsonAndKinds) {
    const Plan whole{"k1", std::nullopt};
    EXPECT_EQ(whole.json(), R"({"keyID":"k1"})");
    // A plan without parts stands for one whole transit, and its JSON leaves the key out.
    EXPECT_EQ(whole.kinds(1), std::vector<Kind>{Kind{Kind::Case::transit}});
    const Plan three{"k2", 3};
    EXPECT_EQ(Plan::parse(three.json()), three);
    EXPECT_EQ(three.kinds(3),
              (std::vector<Kind>{Kind::transitPart(1, 3), Kind::transitPart(2, 3), Kind::transitPart(3, 3)}));
    // A count no recording of that size needs lists nothing, at any size:
    // four billion parts were once listed, one by one.
    EXPECT_EQ(three.kinds(2), std::nullopt);
    // The count has to be checked before the list is built, or this line would try to fill memory
    // with kinds.
    EXPECT_EQ((Plan{"k3", 4'000'000'000}).kinds(3), std::nullopt);
    // A null parts reads like a missing one, while zero, negative and text counts make the whole
    // plan unreadable.
    EXPECT_EQ(Plan::parse(R"({"keyID":"k","parts":null})"), (Plan{"k", std::nullopt}));
    for (const auto* text : {R"({"parts":2})", R"({"keyID":"k","parts":0})", R"({"keyID":"k","parts":-1})",
                             R"({"keyID":"k","parts":"2"})", "[]", "not json"})
        EXPECT_FALSE(Plan::parse(text)) << text;
}

TEST(CaptureHandoffStale, CountsFromTheLaterOfEndAndMark) {
    ZorurAza::CaptureRecord capture;
    capture.startedAt = ZorurAza::CaptureTime{} + 1000s;
    capture.durationMs = 5000;  // ends at 1005 s
    const auto at = [](double seconds) {
        return ZorurAza::CaptureTime{} +
               std::chrono::duration_cast<ZorurAza::CaptureTime::duration>(std::chrono::duration<double>(seconds));
    };
    // 1905 - 1005 is exactly 900 seconds and not yet stale; half a second more is. A mark at 1100
    // moves the start, giving 805.5, but a mark at 10 lies before the end and is ignored.
    EXPECT_EQ(HandoffJobs::isStale(capture, at(1905)), (HandoffJobs::Staleness{false, 900}));
    EXPECT_TRUE(HandoffJobs::isStale(capture, at(1905.5)).stale);
    EXPECT_FALSE(HandoffJobs::isStale(capture, at(1905.5), at(1100)).stale);
    EXPECT_DOUBLE_EQ(HandoffJobs::isStale(capture, at(1905.5), at(1100)).seconds, 805.5);
    EXPECT_DOUBLE_EQ(HandoffJobs::isStale(capture, at(1905.5), at(10)).seconds, 900.5);  // an earlier mark
    // Without a duration the count runs from startedAt: 1001 - 1000 = 1.
    capture.durationMs.reset();
    EXPECT_DOUBLE_EQ(HandoffJobs::isStale(capture, at(1001)).seconds, 1);
}

TEST(CaptureHandoffIneligible, TextIsTheCaseName) { EXPECT_STREQ(HandoffJobs::Ineligible().what(), "capture"); }

}  // namespace
