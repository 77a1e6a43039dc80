/*
 * Drives the import view through its screens and checks the words, buttons and layout a person
 * would meet. The fixture joins a real ImportModel and ImportView to a central with canned
 * answers; tests set the model's observables, then find widgets by shown text or accessible name
 * and click or type into them. Model work waits on a manual executor, so a test that needs its
 * outcome must run the executor first. Many steps also save a screenshot and report layout faults.
 */
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "tavo_helper/Import/ImportModel.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Import/ImportResultView.h"
#include "tavo_helper/Views/Import/ImportView.h"
#include "tests/Support/Model/HelperModelHarness.h"
#include "tests/Support/Qt/LayoutFaults.h"
#include "tests/Support/Qt/OffscreenGrab.h"
#include "tests/Support/RunTask.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using Stage = ImportModel::Stage;
using State = ZorurAza::PersonKeys::State;

// The central model's import road, never reached: the screens are set by hand.
struct IdleCentral : ImportCentral {
    bool appleNotesPresent() override { return present; }
    bool storeReadable() override { return true; }
    Platform::Task<std::vector<SourceFolder>> readFolders() override { co_return std::vector<SourceFolder>{}; }
    Platform::Task<void> refreshPrivateNotes() override { co_return; }
    Platform::Task<ImportSurvey> surveyFolders(std::vector<SourceFolder>) override { co_return ImportSurvey{}; }
    // Counts the runs, so a test can prove that a key press or click did not start an import. The
    // empty report is enough, as no test here reads it.
    Platform::Task<ImportReport> importFolders(std::vector<SourceFolder>, OnPhase) override {
        ++runs;
        co_return ImportReport{};
    }
    // Keeps each phrase that gets this far and reports no problem. Phrases the model turns down
    // itself never appear in the list.
    Platform::Task<std::optional<std::string>> setUpPrivateNotes(std::string phrase) override {
        setUpWith.push_back(std::move(phrase));
        co_return std::nullopt;
    }
    // Answers with whatever `ownerSetUp` holds at the time, so a test changes the field before it
    // clicks the button.
    Platform::Task<OwnerSetUp> setUpPrivateNotesWithoutPhrase() override { co_return ownerSetUp; }
    void runStarted() override {}
    void runEnded() override {}
    OwnerSetUp ownerSetUp{OwnerSetUp::Owner::refused, "private notes are set up once this computer knows it is you."};
    int runs = 0;
    std::vector<std::string> setUpWith;
    bool present = false;
};

// Gathers the texts in the tree's child order. Visibility is judged relative to the root, so
// folded parts are left out even if the root itself is not on screen.
std::vector<std::string> textsIn(const QWidget& root) {
    std::vector<std::string> found;
    // TavoText has no meta-object of its own: tell it by its C++ type.
    for (auto* widget : root.findChildren<QWidget*>())
        if (auto* text = dynamic_cast<TavoText*>(widget); text && text->isVisibleTo(&root))
            found.push_back(text->text().toStdString());
    return found;
}

// Compares whole texts, not parts of them: a sentence that gained or lost one character counts as
// not shown.
bool shows(const QWidget& root, const std::string& text) {
    const auto all = textsIn(root);
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Finds a visible button by its accessible name, which also proves that assistive tools can name
// it. The result is null if there is none, and it may not outlive a rebuild of the view, so tests
// look buttons up again after a change.
QAbstractButton* buttonNamed(const QWidget& root, const std::string& name) {
    for (auto* button : root.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&root) && button->accessibleName().toStdString() == name) return button;
    return nullptr;
}

// The name is the last part of the path: "Work/Projects/2026" gives "2026". Without a slash, rfind
// returns npos, adding 1 wraps to 0, and the whole of "Notes" is the name.
SourceFolder folder(const std::string& id, const std::string& path, std::int64_t count) {
    return SourceFolder{id, path.substr(path.rfind('/') + 1), path, count, "iCloud"};
}

class ImportViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The harness creates its model here, so `helper` can be taken only afterwards. The view
        // comes last because it is built on both models.
        harness.makeModel(TestSupport::HelperModelHarness::Json::object());
        helper = harness.model;
        model = std::make_unique<ImportModel>(executor, central, *defaults);
        view = std::make_unique<ImportView>(
            theme, *model, helper, [this] { ++closes; }, [this](const QString& t) { title = t.toStdString(); });
        view->resize(520, 460);
        view->show();  // it starts the model, which finds no Apple Notes here
        executor.runReady();
    }
    // Takes things down in reverse: the view goes before the models it was built on, and the
    // fixture's own share of the helper model is dropped before the harness ends it.
    void TearDown() override {
        view.reset();
        model.reset();
        helper.reset();
        harness.endModel();
    }

    // Lays the view out at the window's size and saves its grab.
    void grab(const std::string& name, int height = 460, int width = 520) {
        // Events are handled before and after the resize, so pending rebuilds are done first and
        // the layout has settled at the new size when the picture is taken.
        QApplication::processEvents();
        view->resize(width, height);
        view->layout()->activate();
        QApplication::processEvents();
        TestSupport::saveScreenshot(TestSupport::grabWidget(*view), "import-" + name);
        // Each fault is a non-fatal failure, so one run lists all the faults of a screen and the
        // test goes on to the next one.
        for (const auto& fault : TestSupport::layoutFaults(*view))
            ADD_FAILURE() << name << " at " << height << " high: " << fault;
    }
    // Puts the chooser on screen with three folders, of which f1 and f3 are ticked. The stage is
    // set last, when folders, choice and survey are already in place. An empty survey stands for a
    // count that has not been made.
    void choosing(std::optional<ImportSurvey> survey) {
        model->folders.set({folder("f1", "Notes", 12), folder("f2", "Work", 5), folder("f3", "Work/Projects/2026", 1)});
        model->chosen.set({"f1", "f3"});
        model->survey.set(std::move(survey));
        model->stage.set(Stage::choosing());
    }
    // The chooser with one locked note and private notes not yet set up, the
    // recovery phrase unfolded or not.
    void privateNotesUnset(bool recovery) {
        ImportSurvey survey;
        survey.locked = 1;
        survey.lockedNotes = {{"l1", "diary", "Work", false}};
        survey.now["closed"] = ImportSurvey::Now{1, 2, 2, 40};
        choosing(survey);
        // These flags are assigned directly on the view, with no observable to announce the
        // change; the rebuild at the end makes the screen follow them.
        view->showLocked = true;
        view->showRecovery = recovery;
        helper->privateNotes.set(State::unset);
        view->rebuild();
    }

    // Order matters from here on: members are built from top to bottom and destroyed in reverse.
    // The theme takes the two observables above it, and the references below the harness point
    // into it.
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    Theme theme{appearance, motion};
    // The central model, never signed in: its core never starts.
    TestSupport::HelperModelHarness harness{"import-view"};
    // The harness's own executor, which is also given to ImportModel, so one `runReady()` moves
    // both models forward.
    Platform::ManualExecutor& executor = harness.executor;
    const std::filesystem::path& folder_ = harness.folder;
    std::shared_ptr<Platform::MemoryDefaults> defaults = harness.defaults;
    IdleCentral central;
    std::shared_ptr<HelperModel> helper;
    std::unique_ptr<ImportModel> model;
    std::unique_ptr<ImportView> view;
    // Counts calls of the view's close callback. The callback does nothing else, so the view stays
    // usable after a click on "done" or "close".
    int closes = 0;
    std::string title;
};

TEST_F(ImportViewTest, TheChooserBeforeDuringAndAfterItsSurvey) {
    choosing(std::nullopt);
    // An address is known but the sign-in is not finished. The view must not yet name an account
    // as the import's goal, which the loop over the texts checks.
    helper->signIn.set(HelperModel::SignIn::codeSent("ada@example.com"));
    EXPECT_TRUE(shows(*view, "choose at least one folder"));
    auto* import = buttonNamed(*view, "import");
    ASSERT_TRUE(import);
    EXPECT_FALSE(import->isEnabled());
    for (const auto& text : textsIn(*view))
        EXPECT_EQ(text.find("into the tavo account"), std::string::npos);
    grab("chooser-empty");

    model->surveying.set(true);
    EXPECT_TRUE(buttonNamed(*view, "import") != nullptr);
    grab("chooser-counting");

    // Counting has to end before the failure is set, so that the view shows a failed count and not
    // one under way.
    model->surveying.set(false);
    model->surveyFailed.set(true);
    ASSERT_TRUE(buttonNamed(*view, "count again"));
    grab("chooser-count-failed");

    helper->signIn.set(HelperModel::SignIn::signedIn("ada@example.com"));
    ImportSurvey survey;
    survey.importedBefore = true;
    survey.locked = 2;
    survey.lockedNotes = {{"l1", "diary", "Work", true}, {"l2", "passwords", "Work", false}};
    // The two entries differ so that a mix-up shows: "closed" holds 1 note and 12345 characters,
    // "open" holds 13 and 12400. While private notes are not unlocked the button must say "update
    // 1 note", from the first entry.
    survey.now["closed"] = ImportSurvey::Now{2, 1, 0, 12345};
    survey.now["open"] = ImportSurvey::Now{1, 13, 3, 12400};
    model->surveyFailed.set(false);
    model->survey.set(survey);
    model->importedBefore.set(true);
    model->withoutAccess.set(true);
    // The title arrives through the callback given to the view; an earlier import turns it, and
    // the button's verb, from import to update.
    EXPECT_EQ(title, "update from Apple Notes");
    import = buttonNamed(*view, "update 1 note");
    ASSERT_TRUE(import);
    EXPECT_TRUE(import->isEnabled());
    EXPECT_TRUE(shows(*view,
                      "into the tavo account ada@example.com. not the one you imported into before? sign out from the "
                      "menu and sign in with that one first."));
    // No settings place exists: the line says what to do, and no button leads nowhere.
    EXPECT_FALSE(buttonNamed(*view, "turn on Full Disk Access"));
    EXPECT_TRUE(shows(*view,
                      "without Apple Notes' own database, checklists arrive without their ticks. copy it here from the "
                      "Mac, and the next count sees it."));

    // The folder rows: each box follows the choice; a nested folder is indented.
    const auto boxes = view->findChildren<QCheckBox*>();
    // One box for each folder in the order they were set, so index 1 is the unticked f2 and index
    // 2 the nested f3.
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[1]->isChecked());
    EXPECT_EQ(boxes[2]->parentWidget()->layout()->contentsMargins().left(), 32);

    // The locked-notes group, opened, with private notes not set up.
    helper->privateNotes.set(State::unset);
    auto* group = view->findChild<QToolButton*>();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->text().toStdString(), "2 locked notes wait in Apple Notes; show how to bring them in");
    group->click();
    EXPECT_TRUE(view->showLocked);
    EXPECT_TRUE(buttonNamed(*view, "set up private notes"));
    // Two locked notes are listed and only "diary" carries true, hence 1 of 2.
    EXPECT_TRUE(shows(*view, "1 of 2 open in Apple Notes"));
    // The extra height gives the opened group room to be pictured whole.
    grab("chooser-locked-unset", 760);
    // At the window's own size and at its smallest, the open group scrolls
    // rather than squeezing its texts over one another; closed and opened
    // again it holds the same way.
    grab("chooser-locked-unset-window");
    grab("chooser-locked-unset-smallest", 360, 460);
    // The toggle is looked up before each click, since a click may rebuild the view and leave the
    // old pointer dangling. The first click folds the group, the second unfolds it.
    group = view->findChild<QToolButton*>();
    group->click();
    group = view->findChild<QToolButton*>();
    group->click();
    EXPECT_TRUE(view->showLocked);
    grab("chooser-locked-unset-again");

    // Opening private notes switches every count to the "open" entry.
    helper->privateNotes.set(State::unlocked);
    EXPECT_TRUE(buttonNamed(*view, "update 13 notes"));
    // Both spellings are accepted because the thousands separator depends on the locale the test
    // runs under, and some locales have none.
    EXPECT_TRUE(shows(*view, "13 notes · 12,400 characters") || shows(*view, "13 notes · 12400 characters"));
    EXPECT_FALSE(buttonNamed(*view, "set up private notes"));
    grab("chooser-locked-open", 760);
}

TEST_F(ImportViewTest, ThePrivateNotesSectionClearsThePhrasesAfterEveryTry) {
    privateNotesUnset(true);

    // Two different phrases: the model's mismatch sentence, both fields empty.
    auto fields = view->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0]->echoMode(), QLineEdit::Password);
    fields[0]->setText("correct horse battery");
    fields[1]->setText("correct horse batterx");
    buttonNamed(*view, "set up with a recovery phrase")->click();
    executor.runReady();
    EXPECT_EQ(model->privateProblem.get(), ImportModel::phrasesDifferText);
    EXPECT_TRUE(shows(*view, ImportModel::phrasesDifferText));
    // The stored phrases are checked as well as the fields: clearing only the widgets would leave
    // the secret in the view and bring it back on a rebuild.
    EXPECT_EQ(view->phrase, "");
    EXPECT_EQ(view->phraseAgain, "");
    fields = view->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_TRUE(fields[0]->text().isEmpty());
    grab("private-notes-unset", 760);

    // Locked: the phrase check decides which way is offered, and an unlock
    // attempt empties the field whatever it answers.
    helper->privateNotes.set(State::locked);
    executor.runReady();
    // The expected answer comes from the helper model itself, driven to its end on the executor.
    // Either answer is accepted, as long as the view agrees with it and offers the matching
    // button.
    const bool opens = TestSupport::runToEnd(executor, helper->isPhraseSet());
    EXPECT_EQ(view->phraseOpens, opens);
    if (opens) {
        auto* field = view->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        field->setText("a wrong phrase");
        buttonNamed(*view, "open private notes")->click();
        executor.runReady();
        EXPECT_EQ(view->phrase, "");
    } else {
        EXPECT_TRUE(buttonNamed(*view, "check again"));
    }
    grab("private-notes-locked", 760);
}

TEST_F(ImportViewTest, ReturnInThePhraseFieldsSetsUpPrivateNotesAndImportsNothing) {
    ImportSurvey survey;
    survey.locked = 1;
    survey.lockedNotes = {{"l1", "diary", "Work", true}};
    // Four notes to import keep the import button enabled. With nothing to import, Return could
    // not start a run and the test would prove nothing.
    survey.now["closed"] = ImportSurvey::Now{1, 4, 4, 40};
    choosing(survey);
    view->showLocked = true;
    view->showRecovery = true;
    helper->privateNotes.set(State::unset);
    view->rebuild();
    view->activateWindow();
    // Focus and key presses depend on an active window, so the test stops here if the window does
    // not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* import = buttonNamed(*view, "import 4 notes");
    ASSERT_TRUE(import);
    ASSERT_TRUE(import->isEnabled()) << "Return would have a default to press";

    // Return in either field, with the phrases apart and then alike.
    for (int typedIn : {0, 1}) {
        SCOPED_TRACE(typedIn);
        // Two fields times two phrase pairs make four tries. Fields are fetched anew each time
        // because the try before may have rebuilt them.
        for (const bool alike : {false, true}) {
            auto fields = view->findChildren<QLineEdit*>();
            ASSERT_EQ(fields.size(), 2);
            fields[0]->setText("correct horse battery");
            fields[1]->setText(alike ? "correct horse battery" : "correct horse batterx");
            fields[typedIn]->setFocus();
            QTest::keyClick(fields[typedIn], Qt::Key_Return);
            executor.runReady();
            QApplication::processEvents();
            EXPECT_EQ(model->privateProblem.get(),
                      alike ? std::nullopt : std::optional<std::string>(ImportModel::phrasesDifferText));
            EXPECT_EQ(view->phrase, "") << "emptied after the try, as by the button";
        }
    }
    // Only the two matching tries, one from each field, reach the central; the two that differ
    // stop in the model.
    EXPECT_EQ(central.setUpWith, (std::vector<std::string>{"correct horse battery", "correct horse battery"}));
    EXPECT_EQ(central.runs, 0);
    EXPECT_EQ(model->stage.get().is, Stage::Case::choosing);
}

TEST_F(ImportViewTest, WhenPrivateNotesCannotBeSetUpWithoutAPhraseThePhraseIsOfferedWithTheKeyboard) {
    using Owner = ImportCentral::OwnerSetUp::Owner;
    // One row for each answer: what the central returns and the toggle text that must follow. The
    // problem inside the answer is also the expected model state, and null there means that no
    // line may be shown.
    struct Case {
        const char* name;
        ImportCentral::OwnerSetUp answer;
        const char* label;  // the phrase toggle's words
    };
    // This computer cannot tell it is the person, or the person chose the
    // phrase in the password window: the phrase unfolds, its field ready to
    // type in. Only the first has a line to say, and only the second makes
    // the phrase the way rather than an extra.
    const Case cases[] = {
        {"refused",
         {Owner::refused, "private notes are set up once this computer knows it is you."},
         ImportModel::recoveryOptionalText},
        {"chose the phrase", {Owner::chosePhrase, std::nullopt}, ImportModel::recoveryOnlyText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values may be left over from the previous row, so they are cleared before the
        // chooser is set up again.
        model->privateProblem.set(std::nullopt);
        model->phraseOnly.set(false);
        privateNotesUnset(false);
        EXPECT_TRUE(view->findChildren<QLineEdit*>().empty()) << "the phrase starts folded";

        central.ownerSetUp = c.answer;
        buttonNamed(*view, "set up private notes")->click();
        // Runs the executor until the view unfolds the phrase, as the answer arrives
        // asynchronously; the events handled next let the focus settle.
        ASSERT_TRUE(executor.runUntil([&] { return view->showRecovery; }));
        QApplication::processEvents();
        EXPECT_EQ(model->privateProblem.get(), c.answer.problem);
        EXPECT_EQ(shows(*view, "private notes are set up once this computer knows it is you."),
                  c.answer.problem.has_value());
        const auto fields = view->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        // Asks for the view's own focus widget, which does not require the window to be active,
        // unlike real key presses.
        EXPECT_EQ(view->focusWidget(), fields[0]);
        EXPECT_EQ(fields[0]->accessibleName(), "recovery phrase");
        bool labelled = false;
        // The group and the phrase toggle are both tool buttons, so all are searched instead of
        // trusting the first.
        for (auto* toggle : view->findChildren<QToolButton*>())
            labelled = labelled || toggle->text().toStdString() == c.label;
        EXPECT_TRUE(labelled) << c.label;
        if (c.answer.owner == Owner::chosePhrase) grab("private-notes-phrase-chosen", 860);
    }
}

TEST_F(ImportViewTest, ThePermissionScreens) {
    model->stage.set(
        Stage::permissionFor(ImportModel::Permission::fullDiskAccess, ImportModel::PermissionState::notAsked));
    ASSERT_TRUE(buttonNamed(*view, "reopen tavo helper"));
    auto* without = buttonNamed(*view, "continue without Apple Notes' own database");
    ASSERT_TRUE(without);
    grab("permission-database");
    // Both are set up before the click: the waiting flag so that clearing it can be seen, and
    // Apple Notes as present so that the restarted model does not end at the screen for a missing
    // one.
    model->waitingForSettings.set(true);
    central.present = true;
    buttonNamed(*view, "continue without Apple Notes' own database")->click();
    // The choice must be stored in the defaults, not only in the running model, so that it lasts
    // beyond this window.
    EXPECT_EQ(defaults->boolean(ImportModel::withoutAccessKey), true);
    EXPECT_FALSE(model->waitingForSettings.get());
    // The executor is not run between click and check, so the model is still seen at its first
    // stage.
    EXPECT_EQ(model->stage.get(), Stage::loading()) << "the model starts again";
    grab("loading");

    model->stage.set(
        Stage::permissionFor(ImportModel::Permission::notesAutomation, ImportModel::PermissionState::denied));
    EXPECT_TRUE(buttonNamed(*view, "try again"));
    EXPECT_FALSE(buttonNamed(*view, "reopen tavo helper"));
    EXPECT_FALSE(buttonNamed(*view, "continue without Apple Notes' own database"));
    grab("permission-automation");

    model->stage.set(Stage::noAppleNotes());
    EXPECT_TRUE(shows(*view, ImportModel::noAppleNotesText));
    // A final screen: its one sentence, sized to it, and the way out.
    EXPECT_LT(view->height(), 200) << "no tall empty band under one sentence";
    QApplication::processEvents();
    // Saved without `grab()`, which would resize the view to 460 and undo the height being
    // pictured.
    TestSupport::saveScreenshot(TestSupport::grabWidget(*view), "import-no-apple-notes");
    EXPECT_TRUE(TestSupport::layoutFaults(*view).empty());
    auto* close = buttonNamed(*view, "close");
    ASSERT_TRUE(close);
    close->click();
    EXPECT_EQ(closes, 1);
}

TEST_F(ImportViewTest, TheRunsScreens) {
    model->bringingIn.set(true);
    model->importedBefore.set(true);
    // With both flags set the heading speaks of what was still to come, since this run continues
    // an earlier import.
    model->stage.set(Stage::importing("keeping attachments 3 of 12"));
    EXPECT_TRUE(shows(*view, "bringing in what was still to come"));
    grab("importing");

    model->stage.set(Stage::stopped("the import stopped before it finished. nothing is lost."));
    EXPECT_TRUE(shows(*view, "import paused"));
    ASSERT_TRUE(buttonNamed(*view, "continue import"));
    grab("stopped");

    model->stage.set(Stage::blocked(ImportModel::foldersNotReadText));
    EXPECT_TRUE(buttonNamed(*view, "try again"));
    grab("blocked");
}

// A report with something in every list. The counts agree with each other: 1200 new, 1 updated and
// 29 already there make 1230 imported out of 1234, so the view must say that not all arrived.
ImportReport fullReport() {
    ImportReport report;
    report.sourceNotes = 1234;
    report.importedNotes = 1230;
    report.newlyImported = 1200;
    report.updated = 1;
    report.alreadyImported = 29;
    report.differences = {
        {"n1", "recipes", "Notes", "changed", 3, std::nullopt, std::nullopt},
        {"n2", "travel", "Notes", "did not arrive: too large", std::nullopt, std::nullopt, std::nullopt},
        {"n3", "budget", "Work", "changed", -40, "a table lost its last row", std::nullopt}};
    report.waiting = {{"n4", "diary", "Work", "locked", std::nullopt, std::nullopt, "s4"},
                      {"n5", "passwords", "Work", "locked", std::nullopt, std::nullopt, "s5"}};
    // Two files of the same note, so attachments are counted by file and not by note; one has a
    // size of 0.
    report.unkept = {{"n6", "groceries", "Notes", "scan.pdf", 2048, "refused"},
                     {"n6", "groceries", "Notes", "voice.m4a", 0, "refused"}};
    report.heldBack = {
        {"n7", "plans", "Work", "locked in Apple Notes since the import", std::nullopt, std::nullopt, std::nullopt},
        {"n8", "ideas", "Notes", "changed in tavo", std::nullopt, std::nullopt, std::nullopt}};
    report.notices = {"attachments of “groceries” stayed behind: no answer"};
    return report;
}

TEST_F(ImportViewTest, OutsideTextsShowAsPlainText) {
    auto report = fullReport();
    const std::string folderName = "Recipes <b>fav</b>";
    const std::string file = "<img src=\"" + (folder_ / "pixel.png").string() + "\">";
    report.differences[0].folder = folderName;
    report.unkept[0].file = file;
    model->stage.set(Stage::done(report));
    for (const auto& shown : {folderName, file}) {
        // A label returns its raw text however it draws it, so finding the string proves nothing
        // yet; the width below tells plain text from markup.
        QLabel* line = nullptr;
        for (auto* label : view->findChildren<QLabel*>())
            if (label->text().toStdString() == shown) line = label;
        ASSERT_TRUE(line) << shown;
        // Read as markup, the tags would vanish (or load the file) and the
        // line would be narrower than its characters.
        line->setWordWrap(false);
        EXPECT_GE(line->sizeHint().width(), line->fontMetrics().horizontalAdvance(line->text())) << shown;
    }
}

TEST_F(ImportViewTest, TheReport) {
    helper->privateNotes.set(State::unlocked);
    model->stage.set(Stage::done(fullReport()));
    EXPECT_TRUE(shows(*view, "not all of it arrived"));
    // Private notes are unlocked already, so it is the missing `nowOpen` count alone that holds
    // the offer back.
    EXPECT_FALSE(buttonNamed(*view, "bring in 2 locked notes now open")) << "nothing open yet";
    EXPECT_TRUE(buttonNamed(*view, "try the attachments again"));
    model->nowOpen.set(2);
    auto* bringIn = buttonNamed(*view, "bring in 2 locked notes now open");
    ASSERT_TRUE(bringIn);
    EXPECT_TRUE(shows(*view,
                      "2 are open in Apple Notes now and come in as private notes. nothing already in tavo is imported "
                      "twice."));
    grab("report", 1400);

    // The count is still 2 here: locking private notes is enough to withdraw the offer.
    helper->privateNotes.set(State::locked);
    EXPECT_FALSE(buttonNamed(*view, "bring in 2 locked notes now open"));

    buttonNamed(*view, "done")->click();
    EXPECT_EQ(closes, 1);
    buttonNamed(*view, "try the attachments again")->click();
    EXPECT_TRUE(model->bringingIn.get());
    // Checked before the executor runs, while the retry is still at its first phase.
    EXPECT_EQ(model->stage.get(), Stage::importing("reading notes"));
}

TEST_F(ImportViewTest, AReportWithNothingMissing) {
    // No new, updated or differing notes are filled in, which is what makes the answer "already up
    // to date". The single source note also tests the singular wording.
    ImportReport report;
    report.success = true;
    report.sourceNotes = 1;
    model->stage.set(Stage::done(report));
    EXPECT_TRUE(shows(*view, "yes. everything was already up to date"));
    EXPECT_TRUE(shows(*view, "all 1 note arrived, matching Apple Notes character for character."));
    grab("report-up-to-date");
}

// The window writes counts in the number format the person's environment
// names, as the desktop's other windows do: German numbers here, by
// LC_NUMERIC under an English LANG, whatever locales this machine has
// installed and whatever the process's C++ locale is. CTest runs it once more
// under that environment (test_tavo_helper_Views_Import_PersonNumbers).
TEST_F(ImportViewTest, CountsFollowThePersonsNumberFormat) {
    // Without this exact value the test is skipped and not failed, as the expected strings hold
    // German separators. The variable may be unset, so null is tested before a string is made from
    // it.
    const char* numbers = std::getenv("LC_NUMERIC");
    if (numbers == nullptr || std::string(numbers) != "de_DE.UTF-8")
        GTEST_SKIP() << "runs under LC_NUMERIC=de_DE.UTF-8";
    ImportSurvey survey;
    survey.locked = 1234;
    // Large enough to need a separator: 12345 must read 12.345 and 1234 locked notes 1.234, while
    // the count of 1 checks the singular beside them.
    survey.now["closed"] = ImportSurvey::Now{1234, 1, 0, 12345};
    choosing(survey);
    EXPECT_TRUE(shows(*view, "1 note · 12.345 characters"));
    EXPECT_EQ(view->findChild<QToolButton*>()->text().toStdString(),
              "1.234 locked notes wait in Apple Notes; show how to bring them in");

    ImportReport report;
    report.sourceNotes = 1234;
    report.importedNotes = 1230;
    report.alreadyImported = 1500;
    model->stage.set(Stage::done(report));
    EXPECT_TRUE(shows(*view, "1.230 of 1.234 notes arrived. each matches Apple Notes character for character."));
    EXPECT_TRUE(shows(*view, "1.500 already here were checked again and are unchanged."));
}

}  // namespace
}  // namespace tavo_helper
