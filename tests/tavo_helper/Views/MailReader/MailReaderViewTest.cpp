/*
 * Puts the mail reader's model into one state after another and checks which texts and buttons the
 * view then shows, in which order and place. The model is real but stands on in-memory defaults, a
 * temporary home folder and a manual executor, so the outcome does not depend on the machine's own
 * mail. Tests write to the model's observables, the view rebuilds its sections, and the fixture's
 * helpers read the widgets back once the replaced ones are deleted. The last test leaves the
 * fixture aside and follows the window around the view: built on first show, hidden by Esc, and
 * shown again with its state kept.
 */
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Mail/MailReaderModel.h"
#include "tavo_helper/Permissions/PermissionCard.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/MailReader/MailReaderView.h"
#include "tavo_helper/Views/MailReader/MailWindow.h"
#include "tests/Support/Qt/LayoutFaults.h"
#include "tests/Support/Qt/OffscreenGrab.h"
#include "tests/Support/TemporaryFolder.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

// Failures show texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace tavo_helper;
using Stage = MailReaderWords::Stage;
using MailAccess = MailReaderWords::PermissionState;
namespace TavoColor = ZorurAzaDesign::TavoColor;

namespace {

// Looked up both as a title in texts() and as an accessible name in button(), so the two must be
// the same words on that button.
const QString forget = "turn off and forget what was found";

// Holds one model and one view for each test. The constructor body runs after the members are set
// up, so the model can be given the executor and the defaults, and the view the theme and the
// model.
class MailReaderViewTest : public ::testing::Test {
protected:
    // The lambdas capture this and read the folder and the counters when the model calls them, not
    // when they are made. Since the stores are looked up under the temporary folder, a test
    // decides what mail exists by what it puts there; an empty folder means no stores.
    MailReaderViewTest() {
        MailReaderModel::Surroundings made;
        made.defaults = defaults;
        made.stores = [this] { return ZorurAzaMail::MailStores::inHome(folder.path()); };
        // A fixed zone keeps the dates in the rows from shifting with the machine's own zone.
        made.timeZone = [] { return std::string("UTC"); };
        made.showDragTile = [this] { ++tileShown; };
        made.closeDragTile = [this] { ++tileClosed; };
        model = MailReaderModel::make(executor, std::move(made));
        view = std::make_unique<MailReaderView>(theme, *model);
        // The width is fixed so that long texts wrap alike in each run. The height of 520 also
        // matters: a test below samples a pixel at y 500, which has to lie inside the view.
        view->setFixedWidth(520);
        view->resize(520, 520);
    }

    // The window as shown, with the sections a rebuild let go gone.
    QImage shown(const std::string& name) {
        // Widgets handed to deleteLater stay children of the view until this event is delivered,
        // and nothing else here is sure to deliver it. Without the flush, old sections would show
        // up in the image and in the layout check. The null receiver means the objects of the
        // whole thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view->show();
        QImage image = TestSupport::grabWidget(*view);
        // The look is part of the file name, so a light and a dark image of the same state do not
        // overwrite each other.
        TestSupport::saveScreenshot(image,
                                    name + (appearance.get() == Platform::Appearance::dark ? "-dark" : "-light"));
        // ADD_FAILURE does not stop the test, so one run lists all the faults of a state and not
        // just the first.
        for (const auto& fault : TestSupport::layoutFaults(*view))
            ADD_FAILURE() << name << ": " << fault;
        return image;
    }
    // Every text and button title showing, top to bottom.
    QStringList texts() {
        // The list follows findChildren, which walks the widget tree parent before child, so the
        // expected lists rely on widgets standing in the tree in the order they are read. Button
        // titles get brackets, which keeps "[turn on]" apart from a plain text with the same
        // words.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view->show();
        QStringList found;
        for (auto* widget : view->findChildren<QWidget*>()) {
            // Visibility is asked relative to the view: a widget counts unless it, or a parent
            // below the view, is hidden. That is what leaves folded rows out.
            if (!widget->isVisibleTo(view.get())) continue;
            if (auto* text = dynamic_cast<TavoText*>(widget)) found << text->text();
            if (auto* button = dynamic_cast<QAbstractButton*>(widget)) found << "[" + button->text() + "]";
        }
        return found;
    }
    // Gives null both for a button that does not exist and for one that is hidden, so tests can
    // use it to check that a button is absent.
    QAbstractButton* button(const QString& name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* found : view->findChildren<QAbstractButton*>())
            if (found->accessibleName() == name && found->isVisibleTo(view.get())) return found;
        return nullptr;
    }
    // Null as long as no counts line is there, since casting a null pointer gives null. Tests
    // assert it before they read the text.
    TavoText* counts() { return dynamic_cast<TavoText*>(view->findChild<QWidget*>("mail-counts")); }

    // Setting this changes the look of the view already on show, through the theme. It and the
    // motion must be declared before the theme, which is built from them.
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    Theme theme{appearance, motion};
    Platform::ManualExecutor executor;
    TestSupport::TemporaryFolder folder{"mail-view"};
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::shared_ptr<MailReaderModel> model;
    // Raised by the model's two drag tile callbacks, so a test can tell how often each was called.
    int tileShown = 0, tileClosed = 0;
    // Declared last and so destroyed first, while the model and the theme it was given by
    // reference are still alive.
    std::unique_ptr<MailReaderView> view;
};

// The four texts that open the view in the stages checked below. Neighbouring literals without a
// comma join into one text, so a comma lost or added here changes the number of entries and fails
// the list comparisons.
const QStringList introduction{
    "dates in your mail and messages",
    "tavo helper can look through the mail and messages on this computer for dates, events and things you said you "
    "would do, and bring them forward the way the ones inside your notes come forward.",
    "it reads the words of your recent mail and messages on this computer, and only to find dates, events and "
    "deadlines in them.",
    "it does not send what it reads anywhere, does not copy it into your notes, and keeps only the dates it finds and "
    "how many items it read. no profile of you is made.",
};

// The introduction followed by `more`.
QStringList after(const QStringList& more) { return introduction + more; }

}  // namespace

// Follows the reader from switched off to switched on over an empty home, using only the keyboard.
TEST_F(MailReaderViewTest, OffItOffersToTurnOnAndReturnPressesIt) {
    // The sampled point lies near the lower left corner, 2 points in and 500 down in a view 520
    // high, where the view has to paint its own background in either look.
    for (auto look : {Platform::Appearance::light, Platform::Appearance::dark}) {
        appearance.set(look);
        const QImage image = shown("mail-reader-idle");
        EXPECT_TRUE(
            TestSupport::closeColor(TestSupport::pixelAt(image, QPoint(2, 500)), dynamicColor(look, TavoColor::bg)));
    }
    EXPECT_EQ(texts(), after({"[turn on]",
                              "turning it on reads only the mail and messages your account may open; nothing else is "
                              "asked. without them, tavo still finds the dates inside your notes."}));
    // An ASSERT, because the key press below only means something if Return has this button to go
    // to. The key is then sent to the view and not to the button, so it is the view that has to
    // pass it on.
    ASSERT_EQ(view->defaultButton(), button("turn on"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    // Turning on does two things at once: the choice is stored in the defaults, and the stage is
    // worked out from the stores, which here finds nothing.
    EXPECT_EQ(defaults->boolean(MailReaderModel::onKey), true);
    EXPECT_EQ(model->stage.get(), Stage::nothingHere());  // nothing under this home
    EXPECT_TRUE(texts().contains("there is no mail or messages data on this computer to read."));
    EXPECT_TRUE(button(forget));
    shown("mail-reader-nothing-here");
}

// Covers the stage where the system has not given access, first not asked and then denied, with
// the choice to go on without it in between.
TEST_F(MailReaderViewTest, TheAccessCardsLeadToSettingsAndOnWithout) {
    // The stage is written straight to the model, so the card can be checked whatever this machine
    // would answer about its own permissions.
    defaults->setBoolean(MailReaderModel::onKey, true);
    model->stage.set(Stage::needsAccess(MailAccess::notAsked));
    // The card of this system: what to do in words, and no button that would
    // open a place nothing here handles and then wait for it for ever.
    const auto card = *PermissionCard::make(tavo_helper::Permission::mailAndMessages, PermissionState::notAsked);
    // The expected words come from the card itself, so this checks that the view shows title, body
    // and what still works in that order, and does not pin the wording.
    EXPECT_EQ(texts(), after({QString::fromStdString(card.title), QString::fromStdString(card.body),
                              QString::fromStdString(card.stillWorks), "[go on without it]", "[" + forget + "]"}));
    // With no default button, Return does not decide about access for the person.
    EXPECT_EQ(view->defaultButton(), nullptr);
    for (const auto& text : texts())
        EXPECT_FALSE(text.contains("System Settings") || text.contains("Full Disk Access") || text.contains("waiting"))
            << text.toStdString();
    shown("mail-reader-needs-access");
    EXPECT_TRUE(TestSupport::layoutFaults(*view).empty());
    // One text column: a quiet button's title (8 points inside its edge)
    // starts where the texts above start.
    QWidget* title = nullptr;
    // Searched by its words and cast one by one; the last match wins, and the ASSERT below stops
    // the test if there was none.
    for (auto* widget : view->findChildren<QWidget*>())
        if (auto* text = dynamic_cast<TavoText*>(widget); text && text->text() == "dates in your mail and messages")
            title = text;
    ASSERT_TRUE(title);
    // Both points are mapped into the view's coordinates because the two widgets may have
    // different parents. If the title began at x 20, the button's edge would have to be at x 12,
    // as 12 + 8 = 20.
    EXPECT_EQ(button("go on without it")->mapTo(view.get(), QPoint(8, 0)).x(), title->mapTo(view.get(), QPoint()).x());

    // Declining is stored, ends the waiting for settings and closes the drag tile exactly once.
    button("go on without it")->click();
    EXPECT_EQ(defaults->boolean(MailReaderModel::declinedKey), true);
    EXPECT_FALSE(model->waitingForSettings.get());
    EXPECT_EQ(tileClosed, 1);

    // In this stage the card still explains itself, but the button to go on is gone and only
    // turning off is left.
    model->stage.set(Stage::needsAccess(MailAccess::denied));
    const auto denied = *PermissionCard::make(tavo_helper::Permission::mailAndMessages, PermissionState::denied);
    EXPECT_EQ(texts(), after({QString::fromStdString(denied.title), QString::fromStdString(denied.body),
                              QString::fromStdString(denied.stillWorks), "[" + forget + "]"}));
    EXPECT_FALSE(button("go on without it"));
    // Switched only now, so that this state is pictured in dark while the one before was pictured
    // in light.
    appearance.set(Platform::Appearance::dark);
    shown("mail-reader-denied");
}

// A cache folder that cannot be written has its own stage, which carries the path so that the view
// can name it.
TEST_F(MailReaderViewTest, ACacheThatCannotBeWrittenSaysSoAndTriesAgain) {
    defaults->setBoolean(MailReaderModel::onKey, true);
    // Only the name of the place is needed. The folder is not created here, and the failure is set
    // by hand and not provoked.
    const std::string place = (folder / "cache" / "tavo-helper" / "snapshots").string();
    model->stage.set(Stage::cacheUnwritable(place));
    // What is wrong and where; no permission card.
    EXPECT_EQ(texts(),
              after({QString::fromStdString(MailReaderWords::cacheLine(place)), "[try again]", "[" + forget + "]"}));
    for (auto look : {Platform::Appearance::light, Platform::Appearance::dark}) {
        appearance.set(look);
        shown("mail-reader-cache-unwritable");
    }
    // Return tries again: the stage is worked out anew (nothing under this home).
    ASSERT_EQ(view->defaultButton(), button("try again"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(model->stage.get(), Stage::nothingHere());
}

// Takes one view through a whole reading: ready without counts, reading, counts with folded rows,
// unfolded rows, a second reading, and a problem on top of it. Each step builds on the state the
// one before left behind.
TEST_F(MailReaderViewTest, ReadyShowsReadingThenTheCountsAndWhatWasFound) {
    defaults->setBoolean(MailReaderModel::onKey, true);
    model->stage.set(Stage::ready());
    EXPECT_EQ(texts(), after({"[read again]", "[" + forget + "]"}));
    // Reading adds its line and a progress bar above the buttons. It turns "read again" off, so a
    // second reading cannot be started from here, while turning the whole thing off stays
    // possible.
    model->reading.set(true);
    EXPECT_EQ(texts(), after({"reading", "[read again]", "[" + forget + "]"}));
    EXPECT_TRUE(view->findChild<QProgressBar*>());
    EXPECT_FALSE(button("read again")->isEnabled());
    EXPECT_TRUE(button(forget)->isEnabled());
    shown("mail-reader-reading");

    // The line below takes 12 and 3 as what was read and 2 and 1 as what was found; the kind with
    // a count of 0 is left out of the sentence. Counts and rows are set while reading is still
    // true, and the buttons come back once it turns false.
    model->counts.set(HelperCore::MailCounts{12, 3, 3, 2, 0, 1});
    // A row shows only the day, so the first entry's 2025-05-14T19:00:00Z becomes 2025-05-14, the
    // same length as the second entry's plain date.
    model->found.set({{0, "messages", "date", "dinner on the terrace", "2025-05-14T19:00:00Z", false},
                      {1, "mail", "deadline", "send the draft to bo", "2025-05-20", true},
                      {2, "mail", "event", "the review", "", false}});
    model->reading.set(false);
    ASSERT_TRUE(counts());
    EXPECT_EQ(counts()->text(), "read 12 mail and 3 messages, found 2 dates, 1 deadline");
    EXPECT_TRUE(button("read again")->isEnabled());
    EXPECT_FALSE(texts().contains("date: dinner on the terrace, 2025-05-14"));  // folded at first
    for (auto look : {Platform::Appearance::light, Platform::Appearance::dark}) {
        appearance.set(look);
        shown("mail-reader-counts");
    }
    // Set back so that the screenshots after this are saved under their light names.
    appearance.set(Platform::Appearance::light);

    // Unfolding is state of the view and not of the model, which is why it can outlast the changes
    // to the model further down.
    button("what it found")->click();
    EXPECT_TRUE(view->showFound());
    const auto shownTexts = texts();
    const QStringList rows{"date: dinner on the terrace, 2025-05-14", "deadline: send the draft to bo, 2025-05-20",
                           "event: the review, "};
    for (const auto& row : rows)
        EXPECT_TRUE(shownTexts.contains(row)) << row.toStdString();
    shown("mail-reader-found");

    // "read again": the old counts and rows stay while it reads, still unfolded.
    model->reading.set(true);
    EXPECT_EQ(counts()->text(), "read 12 mail and 3 messages, found 2 dates, 1 deadline");
    EXPECT_TRUE(texts().contains(rows[0]));
    EXPECT_FALSE(button("read again")->isEnabled());

    // The problem arrives while a reading is under way and the rows are unfolded, the fullest the
    // view gets in this test.
    model->problem.set(MailReaderWords::problemLine);
    EXPECT_TRUE(texts().contains(MailReaderWords::problemLine));
    auto* problem = [&]() -> TavoText* {
        for (auto* widget : view->findChildren<QWidget*>())  // TavoText has no meta-object of its own
            if (auto* text = dynamic_cast<TavoText*>(widget); text && text->text() == MailReaderWords::problemLine)
                return text;
        return nullptr;
    }();
    ASSERT_TRUE(problem);
    // A larger y is further down: the problem line stands below the last button. Both are mapped
    // to the view so that the numbers can be compared.
    EXPECT_GT(problem->mapTo(view.get(), QPoint()).y(), button(forget)->mapTo(view.get(), QPoint()).y());
    shown("mail-reader-problem");
}

// Something was read but nothing found, so the line says "no dates" instead of listing zeros, and
// there is nothing to unfold. One message also checks the singular.
TEST_F(MailReaderViewTest, NoRowsNoDisclosure) {
    defaults->setBoolean(MailReaderModel::onKey, true);
    model->stage.set(Stage::ready());
    model->counts.set(HelperCore::MailCounts{0, 1, 0, 0, 0, 0});
    ASSERT_TRUE(counts());
    EXPECT_EQ(counts()->text(), "read 0 mail and 1 message, found no dates");
    EXPECT_FALSE(button("what it found"));
}

// Needs a home with a mail folder and a view owned by the window, so it builds its own
// surroundings. They are declared before the model and the window, and so outlive both.
TEST(MailWindowTest, OneWindowForTheRunThatKeepsItsUnfolding) {
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    Theme theme{appearance, motion};
    Platform::ManualExecutor executor;
    TestSupport::TemporaryFolder folder("mail-window");
    auto defaults = std::make_shared<Platform::MemoryDefaults>();
    defaults->setBoolean(MailReaderModel::onKey, true);
    // An existing mail folder is what makes the stage come out as ready when the window is shown;
    // without one it would be that there is nothing here.
    std::filesystem::create_directories(folder / "Library" / "Mail");
    MailReaderModel::Surroundings made;
    made.defaults = defaults;
    made.stores = [&] { return ZorurAzaMail::MailStores::inHome(folder.path()); };
    made.timeZone = [] { return std::string("UTC"); };
    auto model = MailReaderModel::make(executor, std::move(made));
    // Set before the first show, because showing the window starts a reading only when there are
    // no counts yet.
    model->counts.set(HelperCore::MailCounts{2, 0, 1, 0, 1, 0});
    model->found.set({{0, "mail", "event", "dinner on the terrace", "2025-05-14", false}});

    MailWindow mail(theme, *model);
    // The window does not exist until show is called, so code that asks for it earlier has to
    // expect null.
    EXPECT_EQ(mail.window(), nullptr);
    mail.show();
    ASSERT_TRUE(mail.window());
    EXPECT_EQ(mail.window()->windowTitle(), "dates in your mail and messages");
    // The counts and one folded line: the window takes their height, no band under them.
    EXPECT_EQ(mail.window()->width(), 520);
    EXPECT_LT(mail.window()->height(), 520);
    EXPECT_GE(mail.window()->height(), mail.view()->content()->heightForWidth(520));
    EXPECT_FALSE(mail.window()->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(model->stage.get(), Stage::ready());
    EXPECT_FALSE(model->reading.get());  // counts present: no new scan
    // Showing may have rebuilt the sections. The flush keeps findChild from returning a disclosure
    // button that is about to be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* disclosure = mail.window()->findChild<QToolButton*>();
    ASSERT_TRUE(disclosure);
    disclosure->click();
    QCoreApplication::processEvents();  // the unfolded list's layout
    TestSupport::saveScreenshot(TestSupport::grabWidget(*mail.window()), "mail-window-light");
    for (const auto& fault : TestSupport::layoutFaults(*mail.window()))
        ADD_FAILURE() << fault;

    // Kept to compare after the second show: Esc only hides the window, and the same one comes
    // back, which is how the unfolding survives.
    QWidget* first = mail.window();
    // Esc closes it, as it closes the other windows.
    QTest::keyClick(mail.window(), Qt::Key_Escape);
    EXPECT_FALSE(mail.window()->isVisible());
    // Without counts the next show has to start a reading, the opposite of the first show above.
    model->counts.set(std::nullopt);
    mail.show();
    EXPECT_EQ(mail.window(), first);
    EXPECT_TRUE(mail.window()->isVisible());
    EXPECT_TRUE(mail.view()->showFound());
    EXPECT_TRUE(model->reading.get());  // no counts: showing scans again
}
