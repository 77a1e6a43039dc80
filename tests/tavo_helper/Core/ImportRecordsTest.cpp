#include "tavo_helper/Core/ImportDecodingError.h"
#include "tavo_helper/Core/ImportPhase.h"
#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tavo_helper;
using nlohmann::json;

namespace {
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
    for (auto key : {"sourceNotes", "sourceCharacters", "importedNotes", "importedCharacters", "matchingCharacters",
                     "newlyImported", "alreadyImported", "updated", "privateNotes", "removed", "attachments"})
        all[key] = 1;
    return all;
}
}  // namespace

TEST(ImportRecordsTest, SurveyDecodesStrictlyWithItsDerivedValues) {
    auto decoded = ImportSurvey::fromJson(survey());
    EXPECT_EQ(decoded.firstReadReason, std::nullopt);
    EXPECT_EQ(decoded.openLocked(), 1);
    EXPECT_EQ(decoded.readNow(false), 1);
    EXPECT_EQ(decoded.readNow(true), 0);  // no "open" entry
    auto withNull = survey();
    withNull["firstReadReason"] = nullptr;
    EXPECT_EQ(ImportSurvey::fromJson(withNull).firstReadReason, std::nullopt);
    withNull["firstReadReason"] = "first read";
    EXPECT_EQ(ImportSurvey::fromJson(withNull).firstReadReason, "first read");

    for (auto broken : {"importedBefore", "now", "lockedNotes"}) {
        auto missing = survey();
        missing.erase(broken);
        EXPECT_THROW(ImportSurvey::fromJson(missing), ImportDecodingError) << broken;
    }
    auto mistyped = survey();
    mistyped["notes"] = "3";
    EXPECT_THROW(ImportSurvey::fromJson(mistyped), ImportDecodingError);
    EXPECT_THROW(ImportSurvey::fromJson(json::array()), ImportDecodingError);
}

TEST(ImportRecordsTest, ReportDecodesStrictlyAndIdsJoinTheirParts) {
    auto decoded = ImportReport::fromJson(report());
    ASSERT_EQ(decoded.differences.size(), 1u);
    EXPECT_EQ(decoded.differences[0].delta, -3);
    EXPECT_EQ(decoded.differences[0].detail, std::nullopt);
    EXPECT_EQ(decoded.unkept[0].id(), "n/a.png");
    auto noReason = report();
    noReason["differences"][0].erase("reason");
    EXPECT_THROW(ImportReport::fromJson(noReason), ImportDecodingError);

    ImportDifference a{"ab", "c", "F", "r", {}, {}, {}}, b{"a", "bc", "F", "r", {}, {}, {}},
        c{"ab", "c", "F", "s", {}, {}, {}};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a.id(), c.id());
}

TEST(ImportRecordsTest, PhaseNeedsATextStep) {
    EXPECT_EQ(ImportPhase::fromJson({{"step", "reading"}}), (ImportPhase{"reading", std::nullopt, std::nullopt}));
    EXPECT_EQ(ImportPhase::fromJson({{"step", "writing"}, {"done", 2}, {"of", nullptr}}),
              (ImportPhase{"writing", 2, std::nullopt}));
    EXPECT_THROW(ImportPhase::fromJson({{"step", 3}}), ImportDecodingError);
}
