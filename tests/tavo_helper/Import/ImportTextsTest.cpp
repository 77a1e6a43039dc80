/*
 * Pins the exact wording built from an import's counts: headlines, summaries, button titles,
 * difference details and folder indents. ImportTexts takes the function that writes numbers, and
 * the fixture hands it commas, so the expected strings do not depend on the machine. The tests
 * fill in plain report and survey values and compare whole sentences, which also fixes singular
 * and plural forms. They share only the constant texts object, so their order does not matter.
 */
#include "tavo_helper/Import/ImportTexts.h"

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

// English grouping by threes with a comma, whatever this machine's locales.
std::string commas(std::int64_t count) {
    // The count is written with its sign, so a minus takes up the first character.
    std::string digits = std::to_string(count);
    // Works from the right, so an insertion never moves the places still to come: for 12345 the
    // index starts at 2, giving "12,345", then becomes -1 and ends the loop. The index is signed
    // because a short number starts below zero. The check for a minus keeps -123 from becoming
    // "-,123".
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0 && digits[at - 1] != '-'; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

class ImportTextsTest : public ::testing::Test {
protected:
    const ImportTexts texts{commas};
};

// Without a delta the note did not arrive, and the reason is shown instead. With one, the number
// is how many characters longer (positive) or shorter (negative) the note is in tavo.
ImportDifference difference(std::optional<std::int64_t> delta, const std::string& name = "note") {
    return ImportDifference{"id-" + name, name,         "Notes",     "did not arrive: too large",
                            delta,        std::nullopt, std::nullopt};
}

TEST_F(ImportTextsTest, CountsTakeTheLocalesSeparatorsAndTheSingularForOne) {
    EXPECT_EQ(texts.formattedCount(12345), "12,345");
    // An empty report is enough to show that both numbers in the sentence pass through the writer,
    // zeros included.
    EXPECT_EQ(ImportTexts([](std::int64_t n) { return "<" + std::to_string(n) + ">"; }).summaryLine({}),
              "<0> of <0> notes arrived. each matches Apple Notes character for character.")
        << "every count in a sentence goes through the writer it was given";
    EXPECT_EQ(noteWord(1), "note");
    EXPECT_EQ(noteWord(0), "notes");
}

TEST_F(ImportTextsTest, TheReportsHeadlineAndSummary) {
    struct Case {
        const char* label;
        ImportReport report;
        const char* title;
        const char* summary;
    };
    // success is set but nothing is newly imported, which gives the "already up to date" headline
    // and the "all 12" summary.
    ImportReport upToDate;
    upToDate.success = true;
    upToDate.sourceNotes = 12;
    // One newly imported note is enough to change the headline, while the summary keeps its "all"
    // form.
    ImportReport one = upToDate;
    one.sourceNotes = 1;
    one.newlyImported = 1;
    // success keeps its default here, so the summary counts "12 of 12" instead of saying "all 12";
    // the headline is still the good one.
    ImportReport matching;
    matching.sourceNotes = matching.importedNotes = 12;
    matching.newlyImported = 12;
    ImportReport missing;
    missing.sourceNotes = 1;
    missing.importedNotes = 0;
    missing.differences = {difference(std::nullopt)};
    // The numbers add up: 1,230 imported, 1 locked, 1 that differs and 2 that did not arrive make
    // 1,234. Within differences, the presence of a delta decides which of the two sentences counts
    // the note.
    ImportReport mixed;
    mixed.sourceNotes = 1234;
    mixed.importedNotes = 1230;
    mixed.waiting = {difference(std::nullopt, "a")};
    mixed.differences = {difference(3), difference(std::nullopt), difference(std::nullopt, "b")};
    // Every note's text arrived, yet one attachment that was not kept is enough to turn the
    // headline. The summary speaks of notes only and stays the same.
    ImportReport unkept = matching;
    unkept.unkept = {UnkeptAttachment{"n", "groceries", "Notes", "scan.pdf", 0, "refused"}};
    const Case cases[] = {
        {"up to date", upToDate, "yes. everything was already up to date",
         "all 12 notes arrived, matching Apple Notes character for character."},
        {"one note", one, "yes, your notes are in tavo",
         "all 1 note arrived, matching Apple Notes character for character."},
        {"matching", matching, "yes, your notes are in tavo",
         "12 of 12 notes arrived. each matches Apple Notes character for character."},
        {"one missing", missing, "not all of it arrived",
         "0 of 1 note arrived. 1 note did not arrive; importing again brings it in."},
        {"mixed", mixed, "not all of it arrived",
         "1,230 of 1,234 notes arrived. 1 locked note stays in Apple Notes for now. 1 of them differs from Apple Notes "
         "by "
         "a few characters, listed below. 2 notes did not arrive; importing again brings them in."},
        {"an attachment not kept", unkept, "not all of it arrived",
         "12 of 12 notes arrived. each matches Apple Notes character for character."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(reportHeadline(c.report).title, c.title);
        EXPECT_EQ(texts.summaryLine(c.report), c.summary);
    }
    EXPECT_EQ(reportHeadline(missing).symbol, "exclamationmark.triangle");
    EXPECT_EQ(reportFooter(missing),
              "import from Apple Notes again to finish; nothing already in tavo is imported twice.");
    EXPECT_EQ(reportFooter(matching), "nothing more to do. done closes this window; your notes are already in tavo.");
}

TEST_F(ImportTextsTest, ReportLinesAndDifferences) {
    ImportReport report;
    report.newlyImported = 2;
    report.updated = 1;
    report.privateNotes = 3;
    report.alreadyImported = 1500;
    EXPECT_EQ(texts.reportLines(report),
              (std::vector<std::string>{
                  "2 imported now.",
                  "1 already here was brought up to date; what it said before is kept as a version.",
                  "3 locked notes arrived as private notes.",
                  "1,500 already here were checked again and are unchanged.",
              }));

    // The note without a delta comes first, then the larger difference whatever its sign, so -40
    // stands before 3. The equal sizes 3 and -3 come out in the order given, a before d.
    const auto sorted = sortedDifferences(
        {difference(3, "a"), difference(-40, "b"), difference(std::nullopt, "c"), difference(-3, "d")});
    std::vector<std::string> details;
    for (const auto& d : sorted)
        details.push_back(d.name + ": " + texts.differenceDetail(d));
    EXPECT_EQ(details, (std::vector<std::string>{"c: did not arrive: too large", "b: 40 characters fewer in tavo",
                                                 "a: 3 characters more in tavo", "d: 3 characters fewer in tavo"}));
    EXPECT_EQ(texts.differenceDetail(difference(1)), "1 character more in tavo");
    // A delta of 0 is still a difference: the lengths agree but the texts do not.
    EXPECT_EQ(texts.differenceDetail(difference(0)), "same length, different text");
    EXPECT_EQ(texts.differencesTitle(1), "1 note differs slightly from Apple Notes");
    EXPECT_EQ(texts.waitingTitle(1001), "1,001 locked notes stay in Apple Notes for now");
}

TEST_F(ImportTextsTest, LockedNotesAndAttachments) {
    EXPECT_EQ(texts.lockedNotesText(2, true, 2),
              "2 are open in Apple Notes now and come in as private notes. nothing already in tavo is imported twice.");
    EXPECT_EQ(
        texts.lockedNotesText(1, false, 1),
        "a locked note comes in as a private note. open import from Apple Notes again when you want it; it shows how.");
    EXPECT_EQ(texts.bringInLabel(2), "bring in 2 locked notes now open");
    EXPECT_EQ(texts.bringInLabel(1), "bring in 1 locked note now open");
    // A size of 0 is left out of the line instead of being shown as zero bytes.
    EXPECT_EQ(unkeptDetail(UnkeptAttachment{"n", "groceries", "Notes", "a.png", 0, "x"}), "Notes");
    EXPECT_EQ(unkeptDetail(UnkeptAttachment{"n", "groceries", "Notes", "a.png", 2048, "x"}), "2 KB · Notes");
    EXPECT_EQ(fileSize(1), "1 byte");
    // Units are decimal: 1,500,000 bytes are 1.5 MB, where dividing by 1024 twice would give about
    // 1.4.
    EXPECT_EQ(fileSize(1'500'000), "1.5 MB");
    // Both differences carry the same id, name and folder, so it is the reason's text that tells
    // them apart.
    EXPECT_TRUE(lockedSinceImport(ImportDifference{"n", "a", "f", "locked in Apple Notes since May", {}, {}, {}}));
    EXPECT_FALSE(lockedSinceImport(ImportDifference{"n", "a", "f", "changed in tavo", {}, {}, {}}));
}

TEST_F(ImportTextsTest, TheChoosersCountsFollowThePrivateNotesState) {
    ImportSurvey survey;
    survey.locked = 5;
    // The values are, in order, locked notes that wait, notes to read, new notes and characters.
    // The boolean passed to the texts picks the entry, true for "open" and false for "closed".
    survey.now["open"] = ImportSurvey::Now{2, 12, 3, 12345};
    survey.now["closed"] = ImportSurvey::Now{5, 1, 0, 40};
    EXPECT_EQ(texts.surveyLines(survey, true), (std::vector<std::string>{"12 notes · 12,345 characters"}));
    EXPECT_EQ(texts.importButtonTitle(survey, true), "import 12 notes");
    EXPECT_EQ(texts.importButtonTitle(survey, false), "import 1 note");
    // 5 locked notes less the 2 that wait leaves 3 that come in.
    EXPECT_EQ(texts.lockedSummary(survey, true), "3 of 5 locked notes come in as private notes; 2 wait");
    EXPECT_EQ(texts.lockedSummary(survey, false), "5 locked notes wait in Apple Notes; show how to bring them in");

    // An earlier import adds the line about new and changed notes, and a first-read reason adds
    // one after it. The "closed" entry has 0 new notes, hence "nothing new".
    survey.importedBefore = true;
    survey.firstReadReason = "the first import reads every note once.";
    EXPECT_EQ(texts.surveyLines(survey, false),
              (std::vector<std::string>{"1 note · 40 characters",
                                        "nothing new to bring in; notes changed in Apple Notes are corrected, keeping "
                                        "what they said before.",
                                        "the first import reads every note once."}));
    EXPECT_EQ(texts.surveyLines(survey, true)[1],
              "3 new since the last import come in; notes changed in Apple Notes are corrected, keeping what they said "
              "before.");
    EXPECT_EQ(texts.importButtonTitle(survey, true), "update 12 notes");

    // No entry in now at all: the missing entry reads as zeros, and the button drops its number
    // instead of saying "update 0 notes".
    ImportSurvey empty;
    empty.importedBefore = true;
    EXPECT_EQ(texts.surveyLines(empty, true)[0], "0 notes · 0 characters");
    EXPECT_EQ(texts.importButtonTitle(empty, true), "update");
    EXPECT_EQ(texts.importButtonTitle(std::nullopt, true), "import");

    ImportSurvey single;
    single.locked = 1;
    single.now["closed"] = ImportSurvey::Now{1, 0, 0, 0};
    EXPECT_EQ(texts.lockedSummary(single, false), "1 locked note waits in Apple Notes; show how to bring it in");
    // None of the 1 locked note waits, so all of them come in and the "of" form is not used.
    single.now["open"] = ImportSurvey::Now{0, 1, 1, 0};
    EXPECT_EQ(texts.lockedSummary(single, true), "1 locked note comes in as a private note");
    single.importedBefore = true;
    EXPECT_EQ(
        texts.surveyLines(single, true)[1],
        "1 new since the last import comes in; notes changed in Apple Notes are corrected, keeping what they said "
        "before.");

    // One of several comes in, one waits.
    ImportSurvey some;
    // Each half of the sentence agrees with its own number: 3 less 1 gives "2 ... come" and "1
    // waits", 3 less 2 gives "1 ... comes" and "2 wait".
    some.locked = 3;
    some.now["open"] = ImportSurvey::Now{1, 0, 0, 0};
    EXPECT_EQ(texts.lockedSummary(some, true), "2 of 3 locked notes come in as private notes; 1 waits");
    some.now["open"] = ImportSurvey::Now{2, 0, 0, 0};
    EXPECT_EQ(texts.lockedSummary(some, true), "1 of 3 locked notes comes in as a private note; 2 wait");
}

TEST_F(ImportTextsTest, FoldersAreIndentedByTheirDepth) {
    // Each level below the top adds 16, so three names give 32. Empty parts do not count:
    // "/Work//Old/" holds two names and gives 16.
    EXPECT_EQ(folderIndent("Notes"), 0);
    EXPECT_EQ(folderIndent("Work/Projects/2026"), 32);
    EXPECT_EQ(folderIndent("/Work//Old/"), 16);
    EXPECT_EQ(folderIndent("A/B"), 16) << "a name holding a slash reads as nested";
}

}  // namespace
}  // namespace tavo_helper
