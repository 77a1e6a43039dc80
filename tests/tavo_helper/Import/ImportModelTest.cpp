#include "Platform/Async/ManualExecutor.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "ZorurAzaImport/LibraryError.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Import/ImportModel.h"
#include "tavo_helper/Import/ImportStopText.h"
#include "tests/Support/LogCapture.h"
#include "tests/tavo_helper/Import/ScriptedCentral.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavo_helper {
namespace {

using namespace std::chrono_literals;
using Stage = ImportModel::Stage;
using ZorurAzaImport::LibraryError;

// The name is what follows the last slash, so "Work/Old" gives "Old". For a path without a slash,
// rfind returns npos, adding 1 wraps it to 0, and the whole path becomes the name.
SourceFolder folder(const std::string& id, const std::string& path) {
    return SourceFolder{id, path.substr(path.rfind('/') + 1), path, 3, "iCloud"};
}

// Gives a successful survey answer of three notes, with the locked count taken from the list so
// that the two cannot disagree.
ImportSurvey surveyOf(bool importedBefore, std::vector<LockedNote> locked = {}) {
    ImportSurvey survey;
    survey.notes = 3;
    survey.importedBefore = importedBefore;
    // The size has to be read before the next line moves the list away.
    survey.locked = static_cast<std::int64_t>(locked.size());
    survey.lockedNotes = std::move(locked);
    return survey;
}

// Builds one locked note that a report lists as waiting. Without a source ID its own ID becomes
// "n-x". Braced initialisers are evaluated left to right, so value_or reads sourceID before the
// last argument moves it.
ImportDifference waitingNote(std::optional<std::string> sourceID, const std::string& folder) {
    return ImportDifference{
        "n-" + sourceID.value_or("x"), "diary", folder, "locked", std::nullopt, std::nullopt, std::move(sourceID)};
}

// A failure with the code "transient", which makes the model wait and run again. The "timeout"
// code and a missing code, tried further down, stop the import at once.
std::exception_ptr passing() {
    return std::make_exception_ptr(HelperCore::Failure("tavo-helper-core ended", "transient"));
}

// Holds the executor, the scripted central, the stored defaults and the model under test. The
// defaults and central outlive a model, so a test that makes several models must reset what an
// earlier case left in them.
class ImportModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        central.folderList = {folder("f1", "Notes"), folder("f2", "Work"), folder("f3", "Work/Old")};
    }
    // The model goes first, and then the executor runs whatever is still ready while central and
    // the defaults exist. Leaving that to the member destructors would skip this last run.
    void TearDown() override {
        model.reset();
        executor.runReady();
    }

    // Replaces any earlier model. The new one is constructed before the old one is destroyed, and
    // both use the same central and defaults.
    void make() { model = std::make_unique<ImportModel>(executor, central, *defaults); }
    // Brings a new model to the folder choice, with its first survey asked for but not answered. A
    // failed ASSERT here returns from this helper only, so the calling test carries on.
    void startChoosing() {
        make();
        model->start();
        executor.runReady();
        ASSERT_EQ(model->stage.get(), Stage::choosing());
    }
    // Answers the newest survey; older ones that are still open stay open.
    void answerSurvey(ImportSurvey survey) {
        ASSERT_FALSE(central.surveys.empty());
        central.surveys.back()->answer.resolve(std::move(survey));
        executor.runReady();
    }
    void failRun(std::exception_ptr failure) {
        ASSERT_FALSE(central.runs.empty());
        central.runs.back()->answer.fail(std::move(failure));
        executor.runReady();
    }

    // Members are destroyed in reverse order, so the model, declared last, goes before the
    // executor, central and defaults it was constructed with.
    Platform::ManualExecutor executor;
    TestSupport::ScriptedCentral central;
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::unique_ptr<ImportModel> model;
};

TEST_F(ImportModelTest, StartChoosesTheFirstScreen) {
    struct Case {
        const char* label;
        bool present, readable;
        // The stored answer to working without access; nullopt means that nothing is stored, which
        // differs from a stored false.
        std::optional<bool> without;
        Stage stage;
        bool withoutAccess, watching;
    } cases[] = {
        {"nothing of Apple Notes here", false, false, std::nullopt, Stage::noAppleNotes(), false, false},
        {"database unreadable, not declined", true, false, std::nullopt,
         Stage::permissionFor(ImportModel::Permission::fullDiskAccess, ImportModel::PermissionState::notAsked), false,
         true},
        {"database unreadable, declined", true, false, true, Stage::choosing(), true, true},
        {"database readable", true, true, std::nullopt, Stage::choosing(), false, false},
    };
    // The defaults are shared by the cases, so a case without a stored answer must remove the key.
    // Otherwise the true set by the third case would still be there for the fourth.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        central.present = c.present;
        central.readable = c.readable;
        if (c.without)
            defaults->set(ImportModel::withoutAccessKey, *c.without);
        else
            defaults->remove(ImportModel::withoutAccessKey);
        make();
        // A new model stays at loading until start() has been called and the executor has run.
        EXPECT_EQ(model->stage.get(), Stage::loading());
        model->start();
        executor.runReady();
        EXPECT_EQ(model->stage.get(), c.stage);
        EXPECT_EQ(model->withoutAccess.get(), c.withoutAccess);
        EXPECT_EQ(model->watchingAccess(), c.watching);
    }
}

TEST_F(ImportModelTest, EveryFolderStartsChosenAndIsSurveyedAtOnce) {
    startChoosing();
    EXPECT_EQ(central.refreshes, 1);
    EXPECT_EQ(model->chosen.get(), (std::set<std::string>{"f1", "f2", "f3"}));
    ASSERT_EQ(central.surveys.size(), 1u);
    EXPECT_EQ(central.surveys[0]->folders, central.folderList);
    EXPECT_TRUE(model->surveying.get());
    answerSurvey(surveyOf(true));
    EXPECT_TRUE(model->survey.get());
    EXPECT_TRUE(model->importedBefore.get());
    EXPECT_FALSE(model->surveying.get());

    // Each change of the choice surveys the chosen folders, in the list's order.
    model->toggleFolder(central.folderList[1]);
    executor.runReady();
    ASSERT_EQ(central.surveys.size(), 2u);
    EXPECT_EQ(central.surveys[1]->folders, (std::vector<SourceFolder>{central.folderList[0], central.folderList[2]}));
    EXPECT_FALSE(model->survey.get()) << "a new survey clears the last one";

    // Unchoosing the rest while that survey runs leaves no survey, and the
    // cancelled one publishes nothing when it ends.
    model->toggleFolder(central.folderList[0]);
    model->toggleFolder(central.folderList[2]);
    executor.runReady();
    // The three are the survey of all folders, the one of f1 and f3, and the one of f3 alone after
    // f1 was dropped. Dropping f3 leaves an empty choice, which asks for nothing.
    EXPECT_EQ(central.surveys.size(), 3u) << "one survey for the middle choice";
    EXPECT_FALSE(model->surveying.get());
    EXPECT_FALSE(model->surveyFailed.get());
    // The first survey was answered earlier; the other two get their answers only now, after the
    // choice that asked for them has gone.
    for (auto& survey : central.surveys)
        survey->answer.resolve(surveyOf(false));
    executor.runReady();
    EXPECT_FALSE(model->survey.get());
    // Still true from the first survey, although the late answers said false: a dropped survey
    // must not change this either.
    EXPECT_TRUE(model->importedBefore.get());

    model->toggleFolder(central.folderList[0]);
    executor.runReady();
    EXPECT_EQ(central.surveys.size(), 4u);
    EXPECT_TRUE(model->surveying.get());
}

TEST_F(ImportModelTest, FailuresOfTheFolderReadAndTheSurvey) {
    TestSupport::LogCapture log;
    const auto refusal = std::make_exception_ptr(
        LibraryError::script(1, "Error: Not authorized to send Apple events to Notes. (-1743)"));
    const auto refused =
        Stage::permissionFor(ImportModel::Permission::notesAutomation, ImportModel::PermissionState::denied);

    // Reading the folders fails before there is a choice to show, so the refusal decides the whole
    // stage.
    central.foldersFailure = refusal;
    make();
    model->start();
    executor.runReady();
    EXPECT_EQ(model->stage.get(), refused);
    EXPECT_TRUE(log.contains("import: folders not read: "));

    // The same kind of error with the same status 1, but without -1743 in its text, so it blocks
    // the import rather than asking for permission.
    central.foldersFailure = std::make_exception_ptr(LibraryError::script(1, "Notes got an error (-1712)"));
    model->start();
    executor.runReady();
    EXPECT_EQ(model->stage.get(), Stage::blocked(ImportModel::foldersNotReadText));

    // The same model is started again from its blocked stage, which shows that start() also serves
    // as the retry.
    central.foldersFailure = nullptr;
    model->start();
    executor.runReady();
    ASSERT_EQ(model->stage.get(), Stage::choosing());
    // A survey that fails for a reason other than permission only raises a flag.
    central.surveys.back()->answer.fail(std::make_exception_ptr(LibraryError::shape("heads")));
    executor.runReady();
    EXPECT_TRUE(model->surveyFailed.get());
    EXPECT_FALSE(model->surveying.get());
    EXPECT_TRUE(log.contains("import: survey not made: "));

    // Asks again for the same choice without a toggle. This time the failure is the refusal, which
    // takes the model out of choosing, unlike the one before.
    model->surveyChosen();
    executor.runReady();
    central.surveys.back()->answer.fail(refusal);
    executor.runReady();
    EXPECT_EQ(model->stage.get(), refused);
    EXPECT_FALSE(model->surveying.get());
}

TEST_F(ImportModelTest, GrantingAccessLaterSurveysAgainWithIt) {
    central.readable = false;
    defaults->set(ImportModel::withoutAccessKey, true);
    startChoosing();
    EXPECT_TRUE(model->withoutAccess.get());
    // Counted after the first survey was asked for, so the comparisons below see only what the
    // access check adds.
    const auto surveys = central.surveys.size();

    executor.advance(3s);
    executor.runReady();
    EXPECT_EQ(central.surveys.size(), surveys) << "no change, no report";

    // Access appears between two checks, and one more second is enough for the model to notice it.
    central.readable = true;
    executor.advance(1s);
    executor.runReady();
    EXPECT_FALSE(model->withoutAccess.get());
    // The stored answer is removed, not set to false, so a later loss of access would count as not
    // declined.
    EXPECT_FALSE(defaults->value(ImportModel::withoutAccessKey));
    EXPECT_FALSE(model->watchingAccess());
    EXPECT_EQ(central.surveys.size(), surveys + 1);
    EXPECT_EQ(model->stage.get(), Stage::choosing());
}

TEST_F(ImportModelTest, APassingFailureIsRepeatedFiveTimesThenStops) {
    TestSupport::LogCapture log;
    startChoosing();
    answerSurvey(surveyOf(false));
    model->runImport();
    executor.runReady();
    EXPECT_EQ(model->stage.get(), Stage::importing("reading notes"));
    EXPECT_EQ(central.running, 1);

    // For each delay, one second short of it must bring no new run and the last second must bring
    // exactly one. The waiting text is shown in between.
    for (auto delay : ImportModel::retryDelays) {
        const auto runs = central.runs.size();
        failRun(passing());
        EXPECT_EQ(model->stage.get(), Stage::importing(ImportModel::waitingText));
        executor.advance(delay - 1s);
        executor.runReady();
        EXPECT_EQ(central.runs.size(), runs) << "repeated before " << delay.count() << " s";
        executor.advance(1s);
        executor.runReady();
        ASSERT_EQ(central.runs.size(), runs + 1);
        EXPECT_EQ(central.running, 1) << "the count stays up between repeats";
    }
    // The first run and five repeats make six runs. With the delays used up, the sixth failure
    // stops the import and lets the running count drop to 0.
    failRun(passing());
    EXPECT_EQ(model->stage.get(), Stage::stopped(importStopText(passing())));
    EXPECT_EQ(central.runs.size(), 6u);
    EXPECT_EQ(central.running, 0);
    for (int attempt = 1; attempt <= 6; ++attempt)
        EXPECT_TRUE(
            log.contains("import: run stopped (attempt " + std::to_string(attempt) + "): tavo-helper-core ended"));
    EXPECT_EQ(model->chosen.get().size(), 3u) << "a failed run keeps the choice";
}

TEST_F(ImportModelTest, OtherFailuresStopAtOnce) {
    struct Case {
        const char* label;
        std::exception_ptr failure;
        Stage stage;
    } cases[] = {
        {"time-out", std::make_exception_ptr(HelperCore::Failure("no answer", "timeout")),
         Stage::stopped(importStopText(std::make_exception_ptr(HelperCore::Failure("no answer", "timeout"))))},
        {"no code", std::make_exception_ptr(HelperCore::Failure("refused", std::nullopt, "the core's own words.")),
         Stage::stopped("the core's own words.")},
        {"refusal", std::make_exception_ptr(LibraryError::script(1, "(-1743)")),
         Stage::permissionFor(ImportModel::Permission::notesAutomation, ImportModel::PermissionState::denied)},
    };
    // One model serves all the cases, so the later runs start from a stopped stage, not from the
    // folder choice.
    startChoosing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto runs = central.runs.size();
        model->runImport();
        executor.runReady();
        failRun(c.failure);
        // Time passes with no second run, which separates these failures from the transient one.
        executor.advance(300s);
        executor.runReady();
        EXPECT_EQ(central.runs.size(), runs + 1);
        EXPECT_EQ(model->stage.get(), c.stage);
        EXPECT_EQ(central.running, 0);
    }
}

TEST_F(ImportModelTest, ProgressBecomesPhaseLines) {
    struct Case {
        ImportPhase phase;
        const char* line;
    } cases[] = {
        {{"reading", 3, 12}, "reading notes 3 of 12"},
        {{"reading", std::nullopt, std::nullopt}, "reading notes 0 of 0"},
        {{"uploading", 1234, 5000}, "keeping attachments 1234 of 5000"},
        {{"writing", 1, 2}, "writing notes"},
        {{"verifying", std::nullopt, std::nullopt}, "checking every note arrived"},
    };
    startChoosing();
    model->runImport();
    executor.runReady();
    // Missing counts read as 0 in a line that shows counts, while the writing line leaves out the
    // 1 and 2 it was given. The stage is checked straight after the callback, without running the
    // executor, so the line must be published within the call.
    for (const auto& c : cases) {
        EXPECT_EQ(phaseLine(c.phase), c.line);
        central.runs.back()->onPhase(c.phase);
        EXPECT_EQ(model->stage.get(), Stage::importing(c.line));
    }
}

TEST_F(ImportModelTest, LockedNotesLeftBehindAreWatchedForFifteenMinutes) {
    TestSupport::LogCapture log;
    startChoosing();
    model->runImport();
    executor.runReady();
    ImportReport report;
    // Two of the three can be followed. The third has no source ID to match against a survey, so
    // its folder, Notes, is not surveyed by the watch.
    report.waiting = {waitingNote("s1", "Work"), waitingNote("s2", "Work"), waitingNote(std::nullopt, "Notes")};
    central.runs.back()->answer.resolve(report);
    executor.runReady();
    EXPECT_EQ(model->stage.get(), Stage::done(report));
    EXPECT_EQ(central.running, 0);
    ASSERT_TRUE(model->watchingLockedNotes());

    const auto surveys = central.surveys.size();
    executor.advance(4s);
    executor.runReady();
    EXPECT_EQ(central.surveys.size(), surveys) << "the first count comes 5 seconds after the report";
    executor.advance(1s);
    executor.runReady();
    ASSERT_EQ(central.surveys.size(), surveys + 1);
    EXPECT_EQ(central.surveys.back()->folders, (std::vector<SourceFolder>{central.folderList[1]}))
        << "only the chosen folders that hold waiting notes";
    // Only s1 counts: its second entry is a duplicate, s2 is still closed, and s9 was not among
    // the waiting notes. Four entries therefore give 1.
    answerSurvey(surveyOf(true, {{"s1", "diary", "Work", true},
                                 {"s1", "diary", "Work", true},
                                 {"s2", "passwords", "Work", false},
                                 {"s9", "other", "Work", true}}));
    EXPECT_EQ(model->nowOpen.get(), 1);

    executor.advance(5s);
    executor.runReady();
    // The same result as before, so the count stays 1 and no second log line is written, as the
    // check for exactly one line below confirms.
    answerSurvey(surveyOf(true, {{"s1", "diary", "Work", true}}));
    executor.advance(5s);
    executor.runReady();
    central.surveys.back()->answer.fail(std::make_exception_ptr(std::runtime_error("core gone")));
    executor.runReady();
    EXPECT_EQ(model->nowOpen.get(), 1) << "a failed count changes nothing";
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("import watch: 1 of 2 waiting locked notes readable") !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_TRUE(log.contains("import watch: the count failed: core gone"));

    // No new count once 900 seconds have passed since the watch began.
    for (int i = 0; i < 200 && model->watchingLockedNotes(); ++i) {
        // At 5 seconds a step, 200 steps cover 1000 seconds, more than the 900 of the watch, so
        // the loop ends by the watch stopping and not by its own limit. When a step brought no new
        // survey, the newest is already answered, resolve returns false and the loop moves on.
        executor.advance(5s);
        executor.runReady();
        if (!central.surveys.back()->answer.resolve(surveyOf(true))) continue;
        executor.runReady();
    }
    EXPECT_FALSE(model->watchingLockedNotes());
    // 900 seconds at one count every 5 seconds is 180, with one more allowed at the boundary.
    EXPECT_LE(central.surveys.size(), surveys + 181);

    // A new run ends a watch and starts over from 0.
    model->runImport();
    executor.runReady();
    EXPECT_EQ(model->nowOpen.get(), 0);
}

TEST_F(ImportModelTest, NoWatchWithoutSourceIDsOrChosenFolders) {
    startChoosing();
    // The first note is in a chosen folder but has no source ID; the second has an ID but lies in
    // a folder outside the choice. Either lack alone prevents the watch.
    for (auto waiting : {waitingNote(std::nullopt, "Work"), waitingNote("s1", "Elsewhere")}) {
        model->runImport();
        executor.runReady();
        ImportReport report;
        report.waiting = {waiting};
        central.runs.back()->answer.resolve(report);
        executor.runReady();
        EXPECT_FALSE(model->watchingLockedNotes());
        EXPECT_EQ(model->nowOpen.get(), 0);
    }
}

TEST_F(ImportModelTest, BringingInSurvivesOnlyContinuedRuns) {
    startChoosing();
    model->bringingIn.set(true);
    model->runImport();
    executor.runReady();
    EXPECT_FALSE(model->bringingIn.get()) << "a first run from the chooser";
    // The empty report moves the model to done, and the next run starts from there. That is what
    // lets the flag set below survive.
    central.runs.back()->answer.resolve(ImportReport{});
    executor.runReady();
    model->bringingIn.set(true);
    model->runImport();
    executor.runReady();
    EXPECT_TRUE(model->bringingIn.get()) << "a bring-in run from the report";
}

TEST_F(ImportModelTest, PrivateNotesNeedThePhraseTwice) {
    make();
    // Runs one attempt to its end. Central answers without being prompted, so the task must be
    // done after a single pass of the executor.
    auto run = [&](std::string phrase, std::string again) {
        auto handle = Platform::spawn(executor, model->setUpPrivateNotes(std::move(phrase), std::move(again)));
        executor.runReady();
        EXPECT_TRUE(handle.isDone());
    };
    // The two phrases differ in the last letter only. The model finds this itself, and central is
    // not asked.
    run("correct horse battery", "correct horse batterx");
    EXPECT_EQ(model->privateProblem.get(), ImportModel::phrasesDifferText);
    EXPECT_TRUE(central.phrases.empty());
    run("short", "short");
    EXPECT_EQ(model->privateProblem.get(), "use at least 12 characters.");
    run("correct horse battery", "correct horse battery");
    EXPECT_EQ(model->privateProblem.get(), std::nullopt);
    // "short" did reach central, so the length is judged there, while the differing pair above
    // left no trace. The phrase that worked is passed on unchanged.
    EXPECT_EQ(central.phrases, (std::vector<std::string>{"short", "correct horse battery"}));
}

// Choosing the phrase in the password window leaves no line about the
// password, even one an earlier refusal left, and makes the phrase the way to
// set up rather than an extra; going back to the password makes it an extra
// again.
TEST_F(ImportModelTest, ChoosingThePhraseOverThePasswordClearsThePasswordLine) {
    using Owner = ImportCentral::OwnerSetUp::Owner;
    const std::string refusal = "private notes are set up once this computer knows it is you. try again.";
    make();
    EXPECT_EQ(model->recoveryLabel(), ImportModel::recoveryOptionalText);
    struct Case {
        ImportCentral::OwnerSetUp answer;
        std::optional<std::string> line;
        const char* label;
    } cases[] = {
        {{Owner::refused, refusal}, refusal, ImportModel::recoveryOptionalText},
        {{Owner::chosePhrase, std::nullopt}, std::nullopt, ImportModel::recoveryOnlyText},
        {{Owner::confirmed, "private notes could not be set up."},
         "private notes could not be set up.",
         ImportModel::recoveryOptionalText},
    };
    // The order of the cases matters: the refusal leaves a line for the chosen phrase to clear,
    // and the last case shows the label going back from the only way to an extra.
    for (const auto& c : cases) {
        central.ownerSetUp = c.answer;
        auto handle = Platform::spawn(executor, model->setUpPrivateNotesWithoutPhrase());
        executor.runReady();
        ASSERT_TRUE(handle.isDone());
        // A line can come with a confirmed owner too, as in the last case, where the person was
        // recognised but the set-up failed.
        EXPECT_EQ(model->privateProblem.get(), c.line);
        EXPECT_EQ(model->recoveryLabel(), c.label);
        EXPECT_EQ(model->phraseOnly.get(), c.answer.owner == Owner::chosePhrase);
    }
    EXPECT_EQ(central.ownerSetUps, 3);
}

}  // namespace
}  // namespace tavo_helper
