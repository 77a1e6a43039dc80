/*
 * Checks how the core's import answers are decoded into surveys, reports and phases. The tests
 * start from a valid answer built by survey() or report(), alter it and decode it again, so a
 * refusal can be traced to the change. A required member that is missing or of the wrong type
 * fails the whole answer with ImportDecodingError; an optional one may be absent or null, and
 * unknown ones are ignored. Counts have to be integers that fit a signed 64-bit value.
 */
#include "tavo_helper/Core/ImportDecodingError.h"
#include "tavo_helper/Core/ImportPhase.h"
#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

using namespace tavo_helper;
using nlohmann::json;

namespace {
// The smallest useful answer rather than a full one: "now" has no "open" entry, "firstReadReason"
// is absent and "extra" is a member the decoder does not know. Several tests rely on these gaps.
json survey() {
    return {{"folders", 1},
            {"notes", 3},
            {"characters", 40},
            {"locked", 2},
            {"attachments", 0},
            {"lockedNotes",
             {{{"id", "a"}, {"name", "A"}, {"folder", "F"}, {"readable", true}},
              {{"id", "b"}, {"name", "B"}, {"folder", "F"}, {"readable", false}}}},
            {"newSinceLastImport", 1},
            {"importedBefore", true},
            {"now", {{"closed", {{"waiting", 2}, {"readNow", 1}, {"newNow", 1}, {"charactersNow", 9}}}}},
            {"extra", "ignored"}};
}
json report() {
    json all = {
        {"differences", {{{"noteID", "n"}, {"name", "x"}, {"folder", "F"}, {"reason", "shorter"}, {"delta", -3}}}},
        {"waiting", json::array()},
        {"heldBack", json::array()},
        {"unkept",
         {{{"noteID", "n"}, {"note", "x"}, {"folder", "F"}, {"file", "a.png"}, {"bytes", 9}, {"reason", "big"}}}},
        {"notices", {"done"}},
        {"success", false},
        {"onlyWaiting", false}};
    // These counts all get the same value, which cannot show two fields being swapped;
    // EveryMemberLandsInItsOwnField gives them different ones for that.
    for (auto key : {"sourceNotes", "sourceCharacters", "importedNotes", "importedCharacters", "matchingCharacters",
                     "newlyImported", "alreadyImported", "updated", "privateNotes", "removed", "attachments"})
        all[key] = 1;
    return all;
}
}  // namespace

TEST(ImportRecordsTest, SurveyDecodesStrictlyWithItsDerivedValues) {
    auto decoded = ImportSurvey::fromJson(survey());
    EXPECT_EQ(decoded.firstReadReason, std::nullopt);
    // One of the two locked notes is marked readable, so this is 1 and not the 2 of the "locked"
    // count.
    EXPECT_EQ(decoded.openLocked(), 1);
    EXPECT_EQ(decoded.readNow(false), 1);
    EXPECT_EQ(decoded.readNow(true), 0);  // no "open" entry
    // A null reason is to be read just like an absent one.
    auto withNull = survey();
    withNull["firstReadReason"] = nullptr;
    EXPECT_EQ(ImportSurvey::fromJson(withNull).firstReadReason, std::nullopt);
    withNull["firstReadReason"] = "first read";
    EXPECT_EQ(ImportSurvey::fromJson(withNull).firstReadReason, "first read");

    // Each round removes one member from a fresh copy, so the failures do not hide one another.
    for (auto broken : {"importedBefore", "now", "lockedNotes"}) {
        auto missing = survey();
        missing.erase(broken);
        EXPECT_THROW(ImportSurvey::fromJson(missing), ImportDecodingError) << broken;
    }
    auto mistyped = survey();
    // A number written as text is not converted.
    mistyped["notes"] = "3";
    EXPECT_THROW(ImportSurvey::fromJson(mistyped), ImportDecodingError);
    EXPECT_THROW(ImportSurvey::fromJson(json::array()), ImportDecodingError);
}

TEST(ImportRecordsTest, ReportDecodesStrictlyAndIdsJoinTheirParts) {
    auto decoded = ImportReport::fromJson(report());
    ASSERT_EQ(decoded.differences.size(), 1u);
    EXPECT_EQ(decoded.differences[0].delta, -3);
    EXPECT_EQ(decoded.differences[0].detail, std::nullopt);
    // An attachment's id is the note's id and the file name with a slash between them.
    EXPECT_EQ(decoded.unkept[0].id(), "n/a.png");
    auto noReason = report();
    noReason["differences"][0].erase("reason");
    EXPECT_THROW(ImportReport::fromJson(noReason), ImportDecodingError);

    // The parts of a difference's id are joined with no mark between them: "ab" with "c" and "a"
    // with "bc" give the same text. The third record differs from the first only in its reason,
    // which shows that the reason is part of the id.
    ImportDifference a{"ab", "c", "F", "r", {}, {}, {}}, b{"a", "bc", "F", "r", {}, {}, {}},
        c{"ab", "c", "F", "s", {}, {}, {}};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a.id(), c.id());
}

TEST(ImportRecordsTest, PhaseNeedsATextStep) {
    EXPECT_EQ(ImportPhase::fromJson({{"step", "reading"}}), (ImportPhase{"reading", std::nullopt, std::nullopt}));
    // "of" is present but null and decodes to none, as if it had been left out.
    EXPECT_EQ(ImportPhase::fromJson({{"step", "writing"}, {"done", 2}, {"of", nullptr}}),
              (ImportPhase{"writing", 2, std::nullopt}));
    EXPECT_THROW(ImportPhase::fromJson({{"step", 3}}), ImportDecodingError);
}

// The expected records are filled by position, so this test also fixes the order of the fields in
// both structs.
TEST(ImportRecordsTest, EveryMemberLandsInItsOwnField) {
    auto answer = report();
    std::int64_t value = 100;
    // The keys stand in the order of the struct's fields and get 100 to 110, so any two that were
    // swapped would show up in the comparison.
    for (auto key : {"sourceNotes", "sourceCharacters", "importedNotes", "importedCharacters", "matchingCharacters",
                     "newlyImported", "alreadyImported", "updated", "privateNotes", "removed", "attachments"})
        answer[key] = value++;
    answer["waiting"] = {{{"noteID", "w"},
                          {"name", "W"},
                          {"folder", "G"},
                          {"reason", "locked"},
                          {"detail", "open it"},
                          {"sourceID", "x-coredata://1"}}};
    answer["heldBack"] = {{{"noteID", "h"}, {"name", "H"}, {"folder", "G"}, {"reason", "edited"}, {"delta", nullptr}}};
    // Differs from "onlyWaiting", which stays false; with equal values a swap of the two would go
    // unseen.
    answer["success"] = true;
    ImportReport expected{100,
                          101,
                          102,
                          103,
                          104,
                          105,
                          106,
                          107,
                          108,
                          109,
                          110,
                          {{"n", "x", "F", "shorter", -3, std::nullopt, std::nullopt}},
                          {{"w", "W", "G", "locked", std::nullopt, "open it", "x-coredata://1"}},
                          {{"h", "H", "G", "edited", std::nullopt, std::nullopt, std::nullopt}},
                          {{"n", "x", "F", "a.png", 9, "big"}},
                          {"done"},
                          true,
                          false};
    EXPECT_EQ(ImportReport::fromJson(answer), expected);

    auto full = survey();
    full["firstReadReason"] = "read once";
    // In the "closed" entry readNow and newNow are both 1; here they are 3 and 2, so this entry is
    // the one that tells them apart.
    full["now"]["open"] = {{"waiting", 0}, {"readNow", 3}, {"newNow", 2}, {"charactersNow", 40}};
    ImportSurvey wanted{1,           3,
                        40,          2,
                        0,           {{"a", "A", "F", true}, {"b", "B", "F", false}},
                        1,           true,
                        "read once", {{"closed", {2, 1, 1, 9}}, {"open", {0, 3, 2, 40}}}};
    const auto decoded = ImportSurvey::fromJson(full);
    EXPECT_EQ(decoded, wanted);
    // The argument selects the entry: true reads "open", false reads "closed".
    EXPECT_EQ(
        (std::array{decoded.waiting(true), decoded.readNow(true), decoded.newNow(true), decoded.charactersNow(true)}),
        (std::array<std::int64_t, 4>{0, 3, 2, 40}));
    EXPECT_EQ((std::array{decoded.waiting(false), decoded.readNow(false), decoded.newNow(false),
                          decoded.charactersNow(false)}),
              (std::array<std::int64_t, 4>{2, 1, 1, 9}));
}

namespace {
// One change to a valid answer: a member set to a value, or removed.
struct Change {
    const char* label;
    // A JSON pointer: "/lockedNotes/1/readable" is the member "readable" of the second locked
    // note.
    const char* pointer;
    std::optional<json> value;  // absent: remove the member
};

// Works on its own copy of the answer. Setting through operator[] creates what is not there yet,
// which "/now/open" and "/waiting/0" rely on: the first adds a key, the second lengthens an empty
// list. For a removal the pointer is split: "/lockedNotes/1/readable" erases "readable" from what
// "/lockedNotes/1" names.
json changed(json answer, const Change& change) {
    const json::json_pointer at(change.pointer);
    if (change.value)
        answer[at] = *change.value;
    else
        answer[at.parent_pointer()].erase(at.back());
    return answer;
}
}  // namespace

TEST(ImportRecordsTest, AnswersOfTheWrongShapeFailAsAWhole) {
    // A count written as 3.0 is refused although its value is whole, because the parser's type
    // decides. 1 << 63 is 9223372036854775808, one more than the largest signed 64-bit value, and
    // must not wrap to a negative count. Changes deep inside a list or an entry fail the survey as
    // much as those at the top.
    const Change surveyChanges[] = {
        {"count as a fraction", "/notes", json(3.5)},
        {"count as a whole fraction", "/notes", json(3.0)},
        {"count beyond 64 bits", "/characters", json(std::uint64_t{1} << 63)},
        {"count null", "/folders", json(nullptr)},
        {"Boolean as a number", "/importedBefore", json(1)},
        {"reason as a number", "/firstReadReason", json(7)},
        {"locked note without readable", "/lockedNotes/1/readable", std::nullopt},
        {"locked note null", "/lockedNotes/0", json(nullptr)},
        {"locked notes as an object", "/lockedNotes", json::object()},
        {"now as a list", "/now", json::array()},
        {"now entry without charactersNow", "/now/closed/charactersNow", std::nullopt},
        {"now entry null", "/now/open", json(nullptr)},
    };
    for (const auto& change : surveyChanges)
        EXPECT_THROW(ImportSurvey::fromJson(changed(survey(), change)), ImportDecodingError) << change.label;

    // "delta" and "detail" may be absent, but when they are present with a value, its type is
    // checked like that of a required member.
    const Change reportChanges[] = {
        {"delta as a text", "/differences/0/delta", json("-3")},
        {"detail as a number", "/differences/0/detail", json(1)},
        {"difference without its note id", "/differences/0/noteID", std::nullopt},
        {"waiting entry null", "/waiting/0", json(nullptr)},
        {"unkept without bytes", "/unkept/0/bytes", std::nullopt},
        {"notice as a number", "/notices/0", json(1)},
        {"notices missing", "/notices", std::nullopt},
        {"onlyWaiting missing", "/onlyWaiting", std::nullopt},
        {"success as a text", "/success", json("true")},
    };
    for (const auto& change : reportChanges)
        EXPECT_THROW(ImportReport::fromJson(changed(report(), change)), ImportDecodingError) << change.label;

    // Three of these lack a usable step: null, a bare text and an object without the member. The
    // other two have a good step and fail on an optional number of the wrong type.
    for (const json& phase : {json(nullptr), json("reading"), json{{"done", 1}}, json{{"step", "reading"}, {"of", "9"}},
                              json{{"step", "reading"}, {"done", 1.5}}})
        EXPECT_THROW(ImportPhase::fromJson(phase), ImportDecodingError) << phase.dump();
}

TEST(ImportRecordsTest, OptionalAndUnknownMembersDoNotFailTheAnswer) {
    const Change changes[] = {
        {"delta null", "/differences/0/delta", json(nullptr)},
        {"source id null", "/differences/0/sourceID", json(nullptr)},
        {"unknown member in a difference", "/differences/0/colour", json("red")},
        {"unknown member in an attachment", "/unkept/0/kind", json(3)},
        {"smallest count", "/removed", json(std::numeric_limits<std::int64_t>::min())},
        {"largest count", "/updated", json(std::numeric_limits<std::int64_t>::max())},
    };
    for (const auto& change : changes)
        EXPECT_NO_THROW(ImportReport::fromJson(changed(report(), change))) << change.label;
    // The index picks the "largest count" entry above, so an entry added before it would make this
    // check another change. Not throwing is not enough here: the value has to arrive unrounded.
    EXPECT_EQ(ImportReport::fromJson(changed(report(), changes[5])).updated, std::numeric_limits<std::int64_t>::max());
}
