/*
 * Uses the menu the way a person would, by typing, clicking and pressing keys, and checks what it
 * shows and what it asks of the model. Some tests build the view alone through the fixture, others
 * put it in its panel, where position, closing and keyboard focus come in. States that are slow to
 * reach are written straight to the model's observables. Queued work has to be let through with
 * settle, runTask or runUntil before a result is read. The menu reports choices through callbacks,
 * which the tests record in order, because closing has to come before the chosen action.
 */
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Menu/JobsSetting.h"
#include "tavo_helper/Views/Menu/MenuLines.h"
#include "tavo_helper/Views/Menu/MenuPanel.h"
#include "tavo_helper/Views/Menu/MenuRow.h"
#include "tavo_helper/Views/Menu/MenuView.h"
#include "tavo_helper/Views/Menu/OpenAtLoginSetting.h"
#include "tavo_helper/Views/SignIn/SignInChoices.h"
#include "tests/tavo_helper/Views/SignIn/Fixture/ViewModelFixture.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tavo_helper {
namespace {

using namespace TestSupport;
using namespace std::chrono_literals;
using SignIn = HelperModel::SignIn;
using Titles = std::vector<QString>;

// Adds a menu and a record of its callbacks to the fixture that supplies the model, the server and
// the executor.
class MenuFixture : public ViewModelFixture {
protected:
    // Makes a model only if the test has not made one. A test that wants to start signed in
    // therefore calls makeModel, sets the sign-in and then calls this. Without updates the menu
    // gets no row about new versions.
    void make(std::optional<MenuUpdates> updates = std::nullopt) {
        if (!model) makeModel(serverInfo());
        MenuActions actions;
        actions.hotKey = "Ctrl+Alt+Super+N";
        // Recorded like the actions themselves, so "closed" standing before a name in the list
        // proves that the menu was told to close first.
        actions.chosen = [this] { opened.push_back("closed"); };
        actions.quickCapture = [this] { opened.push_back("capture"); };
        actions.showImport = [this] { opened.push_back("import"); };
        actions.showMail = [this] { opened.push_back("mail"); };
        actions.showAgents = [this] { opened.push_back("agents"); };
        actions.about = [this] { opened.push_back("about"); };
        actions.quit = [this] { opened.push_back("quit"); };
        if (updates) actions.updates.emplace(*updates);
        // The menu's date follows the executor's virtual clock.
        actions.now = [this] { return wallStart + (executor.now() - clockStart); };
        menu = std::make_unique<MenuView>(theme, *model, std::move(actions));
        menu->show();
        settle();
    }
    // The menu was given the model by reference, so it has to go before the base class takes its
    // own things down.
    void TearDown() override {
        menu.reset();
        ViewModelFixture::TearDown();
    }
    // The same sum the menu was given as its clock, so an age worked out in a test is the age the
    // menu sees.
    std::chrono::system_clock::time_point now() { return wallStart + (executor.now() - clockStart); }

    std::vector<std::string> opened;
    std::unique_ptr<MenuView> menu;
    // Real time is read once, and from then on only the executor's clock moves it: after advancing
    // 25 seconds, now() is 25 seconds later however long the test really took. The executor
    // belongs to the base class, so it exists by the time the next member asks it for its start.
    const std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now();
    const Platform::Executor::Clock::time_point clockStart = executor.now();
};

// The rows that remain when nobody is signed in and no update controller is given.
const Titles everyState{"about tavo helper", "quit tavo helper"};

// Signed out, the menu offers the ways to sign in and only the rows that need no account.
TEST_F(MenuFixture, SignedOutShowsTheChoicesAndNoWindows) {
    make();
    ASSERT_NE(menu->heading(), nullptr);
    EXPECT_EQ(menu->heading()->text(), "sign in to tavo");
    ASSERT_NE(menu->choices(), nullptr);
    EXPECT_EQ(menu->rowTitles(), everyState);
    // The text sits in a wrapper, and it is the wrapper that gets hidden, so the parent is asked
    // here and in the other tests.
    EXPECT_TRUE(menu->problemText().parentWidget()->isHidden());
    EXPECT_FALSE(menu->openAtLogin().isHidden());
    EXPECT_EQ(menu->row("quit tavo helper")->detail(), std::nullopt) << "no key is shown for quit";
    grab(*menu, "menu-signed-out");
    grab(*menu, "menu-signed-out", Platform::Appearance::dark);
    menu->row("quit tavo helper")->click();
    menu->row("about tavo helper")->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"closed", "quit", "closed", "about"}));
}

// One long walk: address, code form, a wrong code, the right code, the signed-in rows, and
// sign-out. Later steps need the state the earlier ones leave.
TEST_F(MenuFixture, SignsInByCodeFromTheMenuAndSignsOutPausingTheHandOff) {
    make();
    QTest::keyClicks(&menu->choices()->emailInput(), "dee@example.com");
    QTest::keyClick(&menu->choices()->emailInput(), Qt::Key_Return);
    // The code field does not exist until the code has been sent, so its appearance is the sign
    // that the form has changed.
    runUntil([&] { return menu->codeInput() != nullptr; });
    EXPECT_EQ(menu->heading()->text(), "enter the code sent to dee@example.com");
    EXPECT_FALSE(menu->verifyButton()->isEnabled());
    // The button only asks whether the field is empty and does not trim it.
    QTest::keyClicks(menu->codeInput(), " ");
    EXPECT_TRUE(menu->verifyButton()->isEnabled()) << "a space is a character here";
    grab(*menu, "menu-code-sent");

    // The code lives both in the menu and in the field. Both are emptied, so the space typed above
    // does not become part of the next code.
    menu->code.set("");
    menu->codeInput()->clear();
    QTest::keyClicks(menu->codeInput(), "12");
    menu->verifyButton()->click();
    // The refusal comes back as the model's problem, which the menu shows while it stays on the
    // code form.
    runUntil([&] { return model->problem.get().has_value(); });
    EXPECT_EQ(menu->problemText().text(), "that code did not work. check it, or send a new one.");
    EXPECT_FALSE(menu->problemText().parentWidget()->isHidden());
    EXPECT_EQ(menu->code.get(), "12") << "the menu keeps the code";
    grab(*menu, "menu-code-refused");

    // Typing adds to what is there, so without clearing, the right code would follow the refused
    // "12".
    menu->codeInput()->clear();
    QTest::keyClicks(menu->codeInput(), QString::fromStdString(*server().emailedCode("dee@example.com")));
    QTest::keyClick(menu->codeInput(), Qt::Key_Return);
    runUntil([&] { return model->signIn.get().state == SignIn::Case::signedIn; });
    ASSERT_NE(menu->addressText(), nullptr);
    EXPECT_EQ(menu->addressText()->text(), "dee@example.com");
    // The full menu in order. The titles double as the keys for row(), so a changed title also
    // breaks the lookups below.
    const Titles signedIn{"quick capture",
                          "import from Apple Notes…",
                          "dates in mail and messages…",
                          "assistants on this computer…",
                          "update notes now",
                          "advanced",
                          "sign out",
                          "about tavo helper",
                          "quit tavo helper"};
    EXPECT_EQ(menu->rowTitles(), signedIn);
    EXPECT_EQ(menu->row("quick capture")->detail(), "Ctrl+Alt+Super+N") << "the key as the app bound it";
    for (const char* title :
         {"quick capture", "import from Apple Notes…", "dates in mail and messages…", "assistants on this computer…"})
        menu->row(title)->click();
    // Each row closes the menu before it opens its window.
    EXPECT_EQ(opened, (std::vector<std::string>{"closed", "capture", "closed", "import", "closed", "mail", "closed",
                                                "agents"}));

    // Signing out also stores that sign-in is paused, and the menu falls back to the two rows it
    // began with.
    menu->row("sign out")->click();
    settle();
    EXPECT_EQ(defaults->boolean("signInPaused"), true);
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
    EXPECT_EQ(menu->rowTitles(), everyState);
}

// Going back from the code form is a full sign-out and not just a change of form: the pause is
// stored and the choices return.
TEST_F(MenuFixture, UseAnotherEmailSignsOutAndPauses) {
    make();
    // The code is asked for on the model directly, because typing the address is covered by the
    // test above.
    runTask(model->sendCode("eve@example.com"));
    ASSERT_NE(menu->otherEmailButton(), nullptr);
    menu->otherEmailButton()->click();
    settle();
    EXPECT_EQ(defaults->boolean("signInPaused"), true);
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
    EXPECT_NE(menu->choices(), nullptr);
}

// Guards against a code left over from an earlier round, both in the field and in the menu's own
// copy.
TEST_F(MenuFixture, EachSignInStartsWithAnEmptyCodeField) {
    make();
    // Signed in by the menu, then out, and a code asked for again: by the
    // same address after a sign-out, and by another one.
    const auto signInBy = [&](const char* address) {
        runTask(model->sendCode(address));
        // A failed ASSERT in a lambda leaves only the lambda. The rounds after it would still run.
        ASSERT_NE(menu->codeInput(), nullptr);
        EXPECT_EQ(menu->codeInput()->text(), "");
        EXPECT_EQ(menu->code.get(), "");
        EXPECT_FALSE(menu->verifyButton()->isEnabled());
        QTest::keyClicks(menu->codeInput(), QString::fromStdString(*server().emailedCode(address)));
        QTest::keyClick(menu->codeInput(), Qt::Key_Return);
        // Waits for any state other than code sent, so a sign-in that ends differently stops the
        // wait too, and the line below shows what it became.
        runUntil([&] { return model->signIn.get().state != SignIn::Case::codeSent; });
        EXPECT_EQ(model->signIn.get(), SignIn::signedIn(address));
    };
    signInBy("dee@example.com");
    menu->row("sign out")->click();
    settle();
    signInBy("dee@example.com");
    menu->row("sign out")->click();
    settle();
    runTask(model->sendCode("dee@example.com"));
    // Leaves a half-typed code behind on purpose. The next round has to find the field empty
    // although this one was never verified.
    QTest::keyClicks(menu->codeInput(), "12");
    menu->otherEmailButton()->click();
    settle();
    signInBy("eve@example.com");
}

TEST_F(MenuFixture, SignedInWithoutAnAddressStartsWithQuickCapture) {
    // Made before make(), which then keeps this model and its sign-in instead of starting signed
    // out.
    makeModel(serverInfo());
    model->signIn.set(SignIn::signedIn(""));
    make();
    // An empty address leaves out the whole line instead of showing a blank one, so the rows come
    // first.
    EXPECT_EQ(menu->addressText(), nullptr);
    EXPECT_EQ(menu->rowTitles().front(), "quick capture");
}

// The age in the line changes with time alone, so the menu has to recompute it on a timer, and
// only while it can be seen.
TEST_F(MenuFixture, TheLastUpdateLineIsRecomputedEvery30SecondsWhileShown) {
    makeModel(serverInfo());
    model->signIn.set(SignIn::signedIn("fay@example.com"));
    make();
    // With no update known there is nothing to say, and the line stays hidden until the first one
    // arrives.
    EXPECT_TRUE(menu->lastUpdateText()->parentWidget()->isHidden());
    // 40 seconds is under the minute that counts as "just now", and 30 more bring it to 70, past
    // that border, so exactly one tick has to change the words.
    const auto at = now() - 40s;
    model->lastUpdate.set(HelperModel::NotesUpdate{at, 2, 5});
    EXPECT_EQ(menu->lastUpdateText()->text(), "brought in 2 changes and sent 5 changes, just now");
    executor.advance(25s);  // 65 s old, but no tick yet
    EXPECT_TRUE(menu->lastUpdateText()->text().endsWith("just now"));
    executor.advance(5s);  // the tick at 30 s
    // Compared with the function's own result, since the time it prints depends on when the test
    // runs.
    EXPECT_EQ(menu->lastUpdateText()->text().toStdString(), lastUpdateLine(*model->lastUpdate.get(), now()));
    EXPECT_FALSE(menu->lastUpdateText()->text().endsWith("just now"));

    // Hidden, it stops ticking; shown again, it is recomputed at once.
    menu->hide();
    // Counted while hidden. Showing may add one timer at most, so opening the menu again does not
    // leave a second ticker running beside the first.
    const auto pending = executor.pendingTimers();
    // Set while the menu is hidden, so the text checked after show() has to be current without
    // waiting for a tick.
    model->lastUpdate.set(HelperModel::NotesUpdate{now(), 0, 0});
    menu->show();
    EXPECT_EQ(menu->lastUpdateText()->text(), "up to date, just now");
    EXPECT_LE(executor.pendingTimers(), pending + 1);
}

// Goes through the parts of the signed-in menu that come and go with the model: the update row,
// the waiting voice notes, the problem line and the advanced group.
TEST_F(MenuFixture, UpdateRowWaitingGroupAndProblemLine) {
    makeModel(serverInfo());
    model->signIn.set(SignIn::signedIn("gil@example.com"));
    make();
    // row() finds a row by its title and gives null for a title not in use, so the lookup itself
    // is the check that the words changed.
    model->pressedSync.set(true);
    EXPECT_NE(menu->row("updating notes…"), nullptr);
    model->pressedSync.set(false);
    EXPECT_NE(menu->row("update notes now"), nullptr);

    EXPECT_TRUE(menu->waitingText()->parentWidget()->isHidden());
    // The reason decides both the sentence and the row under it: not asked yet leads to the
    // question, declined leads to the settings.
    model->aiWait.set(HelperModel::AiWaitState{1, HelperCore::AiWait::unasked});
    EXPECT_EQ(menu->waitingText()->text(),
              "voice note, writing it out. tavo asks before sending a recording to AI services.");
    ASSERT_NE(menu->row("open tavo to answer…"), nullptr);
    menu->row("open tavo to answer…")->click();
    // Opening does not finish within the click, so the test waits until the workspace has recorded
    // something.
    runUntil([&] { return !workspace->openedSoFar().empty(); });
    EXPECT_EQ(workspace->openedSoFar(), std::vector<std::string>{"tavo://ai-services"});

    model->aiWait.set(HelperModel::AiWaitState{3, HelperCore::AiWait::declined});
    EXPECT_NE(menu->row("AI services in settings…"), nullptr);
    // The row for the old reason has to be gone, not merely joined by the new one.
    EXPECT_EQ(menu->row("open tavo to answer…"), nullptr);

    // Set together with the long problem text so that the next image shows the waiting group, the
    // last update and a wrapped problem at once.
    model->lastUpdate.set(HelperModel::NotesUpdate{now(), 1, 0});
    model->problem.set(
        "tavo helper could not change opening when you log in. change it in your desktop's startup "
        "applications.");
    grab(*menu, "menu-signed-in");
    menu->setAdvancedOpen(true);
    settle();
    EXPECT_EQ(menu->row("advanced")->detail(), "▾");
    ASSERT_NE(menu->jobs(), nullptr);
    // isHidden tells only about a widget's own flag, not its parent's, so the setting and the
    // group around it are both asked.
    EXPECT_FALSE(menu->jobs()->isHidden() || menu->jobs()->parentWidget()->isHidden());
    grab(*menu, "menu-signed-in-advanced", Platform::Appearance::dark);
    // The row toggles: opened from code above, the group closes again on one click.
    menu->row("advanced")->click();
    EXPECT_TRUE(menu->jobs()->parentWidget()->isHidden());

    // This reason gives no sentence, so the whole group disappears although two notes are still
    // waiting.
    model->aiWait.set(HelperModel::AiWaitState{2, HelperCore::AiWait::author});
    EXPECT_TRUE(menu->waitingText()->parentWidget()->isHidden());
    EXPECT_EQ(menu->row("AI services in settings…"), nullptr);
}

// One row serves two purposes, and the observable decides which. The test clicks it once in each
// state and expects one check and one install, so neither click may reach the other callback.
TEST_F(MenuFixture, TheUpdateRowFollowsTheController) {
    Platform::Observable<bool> ready{false};
    int installs = 0, checks = 0;
    make(MenuUpdates{ready, "1.4 (212)", [&] { ++installs; }, [&] { ++checks; }});
    const Titles idle{"check for a new version…", "about tavo helper", "quit tavo helper"};
    EXPECT_EQ(menu->rowTitles(), idle);
    EXPECT_EQ(menu->row("check for a new version…")->detail(), "1.4 (212)");
    menu->row("check for a new version…")->click();
    // Changes the title and the detail of a menu already on show; the version gives way to
    // "install now".
    ready.set(true);
    const Titles waiting{"a new version is ready", "about tavo helper", "quit tavo helper"};
    EXPECT_EQ(menu->rowTitles(), waiting);
    EXPECT_EQ(menu->row("a new version is ready")->detail(), "install now");
    menu->row("a new version is ready")->click();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(checks, 1);
}

TEST_F(MenuFixture, ThePanelOpensWhereTheMarkIsAndClosesOnASecondClick) {
    makeModel(serverInfo());
    // The panel builds a view of its own, so the fixture's menu is not used here. The actions are
    // left empty because no row is chosen.
    MenuPanel panel(theme, *model, MenuActions{});
    panel.toggle(QRect(400, 0, 24, 24));
    settle();
    EXPECT_TRUE(panel.window().isVisible());
    // Directly below the mark: its left edge at 400 is kept, and 0 + 24 gives the top.
    EXPECT_EQ(panel.window().pos(), QPoint(400, 24));
    EXPECT_EQ(panel.window().width(), 280);
    grab(panel.window(), "menu-panel");
    // The same call opens and closes, depending on whether the panel is showing.
    panel.toggle(QRect(400, 0, 24, 24));
    EXPECT_FALSE(panel.window().isVisible());
}

// Where a widget starts across the menu.
int leftIn(const QWidget& widget, const QWidget& menu) { return widget.mapTo(&menu, QPoint(0, 0)).x(); }

// Keeps the sign-in form and the rows in one text column, in both forms of the sign-in.
TEST_F(MenuFixture, TheSignInStartsWhereTheRowsTitlesDo) {
    make();
    // Positions are only settled once the layout has run, so it is forced before anything is
    // measured.
    menu->adjustSize();
    menu->layout()->activate();
    // A row's title starts 8 points inside the row.
    const int column = leftIn(*menu->row("about tavo helper"), *menu) + 8;
    EXPECT_EQ(leftIn(*menu->heading(), *menu), column);
    EXPECT_EQ(leftIn(menu->choices()->emailInput(), *menu), column);
    EXPECT_EQ(leftIn(menu->choices()->sendButton(), *menu), column);
    EXPECT_EQ(leftIn(menu->choices()->appleButton(), *menu), column);

    runTask(model->sendCode("hal@example.com"));
    settle();
    // Sending the code replaced the form, so the new fields need the layout to run again before
    // they are measured.
    menu->layout()->activate();
    EXPECT_EQ(leftIn(*menu->heading(), *menu), column);
    EXPECT_EQ(leftIn(*menu->codeInput(), *menu), column);
    EXPECT_EQ(leftIn(*menu->verifyButton(), *menu), column);
}

// Problem texts can carry words from outside the app, and a QLabel left on its default guesses
// whether a text is rich. The markup has to appear letter by letter.
TEST_F(MenuFixture, OutsideTextIsShownAsPlainText) {
    make();
    const QString marked = "<b>refused</b> <img src=\"x.png\">";
    model->problem.set(marked.toStdString());
    EXPECT_EQ(menu->problemText().text(), marked);
    // Goes through all labels in the menu, so a new one that forgets to set plain text fails here
    // too.
    for (auto* label : menu->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(MenuFixture, ChoosingARowClosesThePanelFirstAndLeavesNoRowHovered) {
    makeModel(serverInfo());
    // Starts as true, so the check below also fails if the action never runs.
    bool openWhenChosen = true;
    MenuActions actions;
    // The action needs the panel, but the panel takes the actions when it is built. The pointer is
    // filled in between, before a row can be clicked.
    MenuPanel* shown = nullptr;
    actions.about = [&] { openWhenChosen = shown->window().isVisible(); };
    MenuPanel panel(theme, *model, std::move(actions));
    shown = &panel;
    panel.toggle(std::nullopt);
    settle();
    ASSERT_TRUE(panel.window().isVisible());
    auto* about = panel.view().row("about tavo helper");
    // Sent by hand because no mouse moves in the test. No matching leave event is sent either, so
    // the menu itself has to drop the hover when it closes.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(about, &enter);
    EXPECT_TRUE(about->isHovering());

    about->click();
    EXPECT_FALSE(openWhenChosen) << "the menu closed before the window opened, so its grab keeps no keyboard";
    EXPECT_FALSE(panel.window().isVisible());
    // Opened again without a mark, as the first time, since a leftover hover would only be seen on
    // the next opening.
    panel.toggle(std::nullopt);
    settle();
    for (const auto& title : panel.view().rowTitles())
        EXPECT_FALSE(panel.view().row(title)->isHovering()) << title.toStdString() << " still looks hovered";
}

// Follows the keyboard focus from the sign-in form through the signed-in rows. Each key is sent to
// the widget that holds the focus at that moment, as the window would do.
TEST_F(MenuFixture, TheKeyboardGoesToTheFormAsThePanelOpensAndTheArrowsMoveDownTheMenu) {
    makeModel(serverInfo());
    std::vector<std::string> chosen;
    MenuActions actions;
    actions.about = [&] { chosen.push_back("about"); };
    actions.quickCapture = [&] { chosen.push_back("capture"); };
    MenuPanel panel(theme, *model, std::move(actions));
    auto& view = panel.view();
    panel.toggle(std::nullopt);
    settle();
    // Typed at once, the address goes into the sign-in's field; then the code's.
    EXPECT_EQ(panel.window().focusWidget(), &view.choices()->emailInput());
    // The focused address field goes away with its form, so the focus has to be moved to the code
    // field that replaces it.
    runTask(model->sendCode("kay@example.com"));
    settle();
    ASSERT_NE(view.codeInput(), nullptr);
    EXPECT_EQ(panel.window().focusWidget(), view.codeInput());
    // Down leaves the field for the controls below it, in the menu's order.
    QTest::keyClick(view.codeInput(), Qt::Key_Down);
    EXPECT_EQ(panel.window().focusWidget(), view.otherEmailButton()) << "past the sign-in button, off while empty";
    // Return presses the button the keyboard is on.
    QTest::keyClick(view.otherEmailButton(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());

    // Closed first, so that the next toggle opens the panel with the signed-in rows instead of
    // closing it.
    panel.close();
    signInByCode("kay@example.com");
    settle();
    panel.toggle(std::nullopt);
    settle();
    // The widgets the arrows move through, in the menu's order from top to bottom.
    const auto stops = view.keyboardStops();
    // With at least four, the first two and the last two are different rows, which the steps below
    // take for granted.
    ASSERT_GE(stops.size(), 4u);
    EXPECT_EQ(stops.front(), view.row("quick capture"));
    EXPECT_EQ(stops.back(), view.row("quit tavo helper"));
    EXPECT_EQ(panel.window().focusWidget(), &view) << "no row is chosen before a key is pressed";
    // The view itself holds the focus after opening, and the first Down takes it to the first row.
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(panel.window().focusWidget(), stops[0]);
    QTest::keyClick(stops[0], Qt::Key_Down);
    EXPECT_EQ(panel.window().focusWidget(), stops[1]);
    QTest::keyClick(stops[1], Qt::Key_Up);
    EXPECT_EQ(panel.window().focusWidget(), stops[0]);
    QTest::keyClick(stops[0], Qt::Key_Up);
    EXPECT_EQ(panel.window().focusWidget(), stops.back()) << "round from the top to the bottom";
    // The row just above the last one, which shows that Up goes on normally after going round.
    QTest::keyClick(stops.back(), Qt::Key_Up);
    EXPECT_EQ(panel.window().focusWidget(), view.row("about tavo helper"));
    grab(panel.window(), "menu-keyboard-on-about");
    // Return chooses the row, as a click does: the menu closes first.
    QTest::keyClick(view.row("about tavo helper"), Qt::Key_Return);
    EXPECT_EQ(chosen, std::vector<std::string>{"about"});
    EXPECT_FALSE(panel.window().isVisible());
}

}  // namespace
}  // namespace tavo_helper
