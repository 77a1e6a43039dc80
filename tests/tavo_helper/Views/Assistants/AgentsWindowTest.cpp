#include "AssistantsFixture.h"

#include "tavo_helper/Agents/SetUpTexts.h"
#include "tavo_helper/Views/Assistants/GrantList.h"
#include "tavo_helper/Views/Assistants/OrvelOffer.h"
#include "tavo_helper/Views/Assistants/ScopeSwitches.h"
#include "tavo_helper/Views/Assistants/SetUpDisplay.h"
#include "tavo_helper/Views/Components/TavoBanner.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoRow.h"
#include "tavo_helper/Views/Components/TavoSecret.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"

#include <QTest>
#include <QVariantAnimation>

using namespace TestSupport;

namespace tavo_helper {
namespace {

using Shown = AgentsView::Shown;
using State = ZorurAza::PersonKeys::State;
using enum AgentScope;

// Set straight on the model, this makes the view look signed in with no session behind it. That is
// enough for drawing, but a connect still fails, which the form test makes use of.
const auto signedIn = HelperModel::SignIn::signedIn("ana@example.com");

// Two grants that differ in each thing a row shows: some scopes or all four, used or never used,
// private notes left out or included. The time is taken relative to now so that the row reads "5
// minutes ago" whenever the test runs.
std::vector<AgentGrant> someGrants() {
    const auto now = std::chrono::system_clock::now();
    return {
        AgentGrant{"g1", "work", {read, search}, now - std::chrono::minutes(5), false},
        AgentGrant{"g2", "Claude Code", {read, search, write, organize}, std::nullopt, true},
    };
}

TEST_F(AssistantsFixture, OneWindowShownAgainWithItsState) {
    make(Server::none);
    window->show();
    auto* first = window->window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "assistants on this computer");
    // Signed out it shows three texts: the window takes their height, not 620.
    EXPECT_EQ(first->width(), 560);
    EXPECT_LT(first->height(), 620);
    EXPECT_GE(first->height(), 360);
    // The texts wrap, so the height they need depends on the width; it is asked for at the width
    // the window has.
    EXPECT_GE(first->height(), view().content()->heightForWidth(560));
    EXPECT_EQ(view().minimumSize(), QSize(420, 360));
    model->signIn.set(signedIn);
    // Leaves the view in a state other than the one it opens in, so that losing it on close would
    // show.
    view().openConnect();
    first->close();
    window->show();
    EXPECT_EQ(window->window(), first) << "closing only hides it";
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(view().shown(), Shown::connectForm) << "the view state lasts";

    // Esc closes it as it closes the other windows, from a field or a button.
    for (QWidget* focus : {static_cast<QWidget*>(&view().connectForm()->nameField().input()),
                           static_cast<QWidget*>(&view().connectForm()->cancelButton())}) {
        window->show();
        focus->setFocus(Qt::TabFocusReason);
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(first->isVisible());
        EXPECT_EQ(view().shown(), Shown::connectForm);
    }
}

TEST_F(AssistantsFixture, SignedOutShowsTheSignInLineAndTheProblem) {
    make(Server::none);
    window->show();
    agents->problem.set(LocalAgents::serveFallback);
    grab("assistants-signed-out");
    EXPECT_EQ(view().shown(), Shown::signInLine);
    EXPECT_TRUE(view().signInText().isVisible());
    EXPECT_EQ(view().signInText().text(), "sign in to tavo helper to connect an assistant.");
    EXPECT_TRUE(view().banner()->isVisible());
    EXPECT_EQ(view().banner()->text().text(), LocalAgents::serveFallback);
    EXPECT_EQ(view().lockedSection(), nullptr) << "locked notes show only when signed in";

    // A code that was sent but not yet entered is not a sign-in, so the view keeps the sign-in
    // line and hides the locked section even though the notes are locked.
    model->signIn.set(HelperModel::SignIn::codeSent("ana@example.com"));
    model->privateNotes.set(State::locked);
    EXPECT_EQ(view().shown(), Shown::signInLine);
    EXPECT_EQ(view().lockedSection(), nullptr);
}

TEST_F(AssistantsFixture, EmptyListAndGrantsListed) {
    make(Server::none);
    window->show();
    model->signIn.set(signedIn);
    grab("assistants-empty");
    ASSERT_NE(view().list(), nullptr);
    ASSERT_NE(view().list()->emptyLine(), nullptr);
    EXPECT_EQ(view().list()->emptyLine()->text(), "no assistants are connected.");
    EXPECT_EQ(view().list()->offer(), nullptr) << "orvel is not installed";
    EXPECT_EQ(view().list()->connectButton().text(), "connect an assistant");
    EXPECT_FALSE(view().banner()->isVisible());

    workspace->installedID = "com.quillmere.orvel";
    agents->granted.set(someGrants());
    grab("assistants-grants");
    // Fetched again, since the list from before the grants arrived may have been replaced.
    auto* list = view().list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->emptyLine(), nullptr);
    ASSERT_EQ(list->rows().size(), 2u);
    EXPECT_EQ(list->rows()[0]->titleText().text(), "work");
    EXPECT_EQ(list->rows()[0]->detailText().text(),
              "Read and search \u00b7 private notes left out \u00b7 last used 5 minutes ago");
    EXPECT_EQ(list->rows()[1]->detailText().text(),
              "Read, search, write and organize \u00b7 private notes included \u00b7 not used yet");
    // The visible text is the same on each row, so the accessible name has to say which assistant
    // would be revoked.
    EXPECT_EQ(list->revokeButtons()[0]->accessibleName(), "revoke work");
    EXPECT_EQ(list->revokeButtons()[0]->text(), "revoke");
    EXPECT_EQ(list->switches()[0]->control().accessibleName(), "private notes for work");
    EXPECT_EQ(list->switches()[0]->labelText().text(), "private notes");
    EXPECT_EQ(
        list->switches()[0]->hintText().text(),
        "off: this assistant cannot find or read your private notes at all. on: it can, opened on this computer as "
        "you.");
    EXPECT_FALSE(list->switches()[0]->control().isChecked());
    EXPECT_TRUE(list->switches()[1]->control().isChecked());

    // The offer: all four scopes on, private notes off.
    ASSERT_NE(list->offer(), nullptr);
    auto& offer = *list->offer();
    EXPECT_EQ(offer.switches().scopes(), (std::set<AgentScope>{read, search, write, organize}));
    EXPECT_EQ(offer.switches().privateNotes(), PrivateNotes::excluded);
    EXPECT_TRUE(offer.connectButton().isEnabled());
    // All four start switched on, so one click on each leaves the set empty.
    for (auto scope : allAgentScopes)
        offer.switches().scopeToggle(scope).control().click();
    EXPECT_FALSE(offer.connectButton().isEnabled()) << "no scope, no hand-over";

    // A grant already held for orvel: no offer.
    agents->orvelGrantID.set("g2");
    EXPECT_EQ(view().list()->offer(), nullptr);
}

TEST_F(AssistantsFixture, TheConnectFormItsRulesAndItsMotion) {
    make(Server::none);
    window->show();
    model->signIn.set(signedIn);
    view().list()->connectButton().click();
    ASSERT_EQ(view().shown(), Shown::connectForm);
    // Looked at right after the click, while the fade is still running; once it has ended
    // `transition()` is null, which is what `grab` waits for.
    ASSERT_NE(view().transition(), nullptr);
    EXPECT_EQ(view().transition()->duration(), 220);
    EXPECT_EQ(view().transition()->easingCurve().type(), QEasingCurve::BezierSpline);
    auto* form = view().connectForm();
    ASSERT_NE(form, nullptr);
    // The form starts with less than the offer does: read and search only, where the offer has all
    // four scopes on.
    EXPECT_EQ(form->switches().scopes(), (std::set<AgentScope>{read, search}));
    EXPECT_EQ(form->switches().privateNotes(), PrivateNotes::excluded);
    EXPECT_FALSE(form->connectButton().isEnabled()) << "no name yet";
    EXPECT_EQ(form->nameField().labelText().text(), "name");
    settle();
    EXPECT_EQ(window->window()->focusWidget(), &form->nameField().input()) << "the name takes the keyboard at once";
    EXPECT_EQ(form->switches().scopeToggle(organize).labelText().text(), "act on what notes say");
    EXPECT_EQ(form->switches().scopeToggle(read).hintText().text(),
              "open your notes and list them, locked ones included, even while they are locked to you.");
    EXPECT_EQ(form->switches().scopeToggle(write).hintText().text(),
              "create notes and add to them. every change is a version you can undo.");
    grab("assistants-connect-form");

    QTest::keyClicks(&form->nameField().input(), " \t ");
    EXPECT_FALSE(form->connectButton().isEnabled()) << "white space is no name";
    QTest::keyClick(&form->nameField().input(), Qt::Key_Return);
    settle();
    EXPECT_EQ(view().shown(), Shown::connectForm) << "Return with no name does nothing";
    // The 100 characters are cut to 80 even when set from code and not typed. The name is valid
    // from here on, so the next check fails the form for its scopes alone.
    form->nameField().input().setText(QString(100, 'x'));
    EXPECT_EQ(form->nameField().input().text().size(), 80) << "the field keeps 80 characters";
    // These two are the ones on by default, so clicking both leaves no scope at all.
    form->switches().scopeToggle(read).control().click();
    form->switches().scopeToggle(search).control().click();
    EXPECT_FALSE(form->connectButton().isEnabled()) << "no scope";

    // A connect that fails leaves the form as typed; the banner says why.
    form->nameField().input().setText("work");
    // One scope is enough with a name, and it need not be read.
    form->switches().scopeToggle(write).control().click();
    ASSERT_TRUE(form->connectButton().isEnabled());
    form->connectButton().click();
    // The failure shows only in the service's `problem`, because the view stays on the form;
    // waiting for a change of view would never end.
    ASSERT_TRUE(waitUntil([&] { return agents->problem.get().has_value(); }));
    settle();
    EXPECT_EQ(agents->problem.get(), LocalAgents::connectFallback) << "nobody signed in: the core is not ready";
    EXPECT_EQ(view().shown(), Shown::connectForm);
    // The same form object, not a new one filled in again, so what was typed and switched is kept.
    EXPECT_EQ(view().connectForm(), form);
    EXPECT_EQ(form->nameField().input().text(), "work");
    EXPECT_TRUE(view().banner()->isVisible());

    // Cancel from the keyboard (Return on the focused button is its press,
    // not the form's connect), and the next form starts afresh; under Reduce
    // Motion it fades quicker.
    motion.set(Platform::Motion::reduced);
    form->cancelButton().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&form->cancelButton(), Qt::Key_Return);
    settle();
    EXPECT_EQ(view().shown(), Shown::list);
    // `settle` turns the loop but does not wait for the fade as `grab` does, so the transition is
    // expected to be there still. Full motion gave 220 ms on a curve; reduced motion gives 120 ms
    // and a linear one.
    EXPECT_EQ(view().transition()->duration(), 120);
    EXPECT_EQ(view().transition()->easingCurve().type(), QEasingCurve::Linear);
    view().list()->connectButton().click();
    // Replaces the pointer to the cancelled form, which must not be used any more.
    form = view().connectForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->nameField().input().text(), "");
    EXPECT_EQ(form->switches().scopes(), (std::set<AgentScope>{read, search}));
}

TEST_F(AssistantsFixture, LockedPrivateNotesAskForThePhrase) {
    make(Server::none);
    window->show();
    model->signIn.set(signedIn);
    // Lets the work from the sign-in finish first, so that what is checked next comes from the
    // locking alone.
    settle();
    model->privateNotes.set(State::locked);
    // Drawn at once with the phrase field; whether a phrase is set is asked next.
    ASSERT_NE(view().lockedSection(), nullptr);
    ASSERT_NE(view().phraseField(), nullptr);
    EXPECT_EQ(view().phraseField()->labelText().text(), "recovery phrase");
    EXPECT_EQ(view().phraseField()->hintText(), nullptr);
    EXPECT_EQ(view().phraseField()->input().echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->window()->focusWidget(), &view().phraseField()->input()) << "the phrase takes the keyboard";
    EXPECT_TRUE(holdsText(AgentsView::lockedWithPhrase));
    EXPECT_EQ(view().shown(), Shown::list) << "the list goes on below the section";
    QTest::keyClicks(&view().phraseField()->input(), "  not the phrase ");
    // Held, because running the event loop here could bring the answer on whether a phrase is set,
    // and with it a view without the field just typed into.
    grab("assistants-private-notes-locked", Events::hold);

    // Return hands the phrase over as typed and empties the field; a phrase
    // that opens nothing keeps the section.
    QTest::keyClick(&view().phraseField()->input(), Qt::Key_Return);
    // The test does not assume an answer: it asks the model itself, waits until the view has
    // reached the same one, and then checks the branch that fits. Both outcomes keep the section,
    // as the notes are still locked.
    const bool phraseSet = run(model->isPhraseSet());
    ASSERT_TRUE(waitUntil([&] { return view().phraseSet() == phraseSet; }));
    settle();
    ASSERT_NE(view().lockedSection(), nullptr);
    if (phraseSet) {
        ASSERT_NE(view().phraseField(), nullptr);
        EXPECT_EQ(view().phraseField()->input().text(), "");
    } else {
        // No phrase: the shorter banner and the line that waits for the key.
        EXPECT_EQ(view().phraseField(), nullptr);
        EXPECT_TRUE(holdsText(AgentsView::lockedWithoutPhrase));
        EXPECT_FALSE(holdsText(AgentsView::lockedWithPhrase));
        EXPECT_TRUE(holdsText("the key-wait line"));
        grab("assistants-private-notes-locked-no-phrase");
    }

    // Unlocking takes the section away within the call, with no turn of the event loop between.
    model->privateNotes.set(State::unlocked);
    EXPECT_EQ(view().lockedSection(), nullptr);
}

TEST_F(AssistantsFixture, ConnectsShowsTheTextsOnceAndForgetsTheSecret) {
    make(Server::standIn);
    signIn();
    window->show();
    settle();
    ASSERT_EQ(view().shown(), Shown::list);
    view().list()->connectButton().click();
    auto* form = view().connectForm();
    ASSERT_NE(form, nullptr);
    QTest::keyClicks(&form->nameField().input(), "  Claude Code ");
    // Adds write to the two scopes on by default, which gives the three expected in the grant.
    form->switches().scopeToggle(write).control().click();
    // Return in the name field connects once the form is complete; with no name it did nothing.
    QTest::keyClick(&form->nameField().input(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view().shown() == Shown::setUpTexts; }));
    EXPECT_EQ(agents->granted.get().size(), 1u) << "the refresh after the connect listed it";
    const auto& grant = agents->granted.get().at(0);
    EXPECT_EQ(grant.name, "Claude Code") << "sent trimmed";
    EXPECT_EQ(grant.scopes, (std::vector<AgentScope>{read, search, write}));

    auto* display = view().setUpDisplay();
    ASSERT_NE(display, nullptr);
    const auto command = display->command().valueText().toPlainText().toStdString();
    const std::string prefix = "claude mcp add tavo -s user -e TAVO_GRANT=";
    ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
    // Cuts out what stands between the prefix and " -- ". The prefix has 42 characters, so for a
    // grant "abc" the separator is found at 45, and 45 - 42 = 3 characters are taken from position
    // 42.
    const auto secret = command.substr(prefix.size(), command.find(" -- ") - prefix.size());
    ASSERT_FALSE(secret.empty());
    // Building both texts again from the secret just cut out proves that the command and the JSON
    // entry carry the same one.
    EXPECT_EQ(command, setUpCommand(secret, mcpServerPath()));
    EXPECT_EQ(display->entry().valueText().toPlainText().toStdString(), setUpEntry(secret, mcpServerPath()));
    EXPECT_TRUE(holdsText("Claude Code is connected"));
    EXPECT_TRUE(holdsText("run this once in a terminal. it adds your notes to Claude Code in every project."));
    EXPECT_TRUE(holdsText("for an assistant set up in JSON, such as Claude Desktop: add this under mcpServers."));
    EXPECT_TRUE(holdsText(
        "the grant is in both and is shown this once. if it is lost, revoke this assistant and connect it again."));
    grab("assistants-set-up-texts");

    // Closing and opening again keeps the texts until "done".
    window->window()->close();
    window->show();
    settle();
    EXPECT_EQ(view().shown(), Shown::setUpTexts);
    // Shows that `holdsText` can find the secret while it is displayed; without this, not finding
    // it later would prove little.
    EXPECT_TRUE(holdsText(secret));

    // Escape does what "done" does, and only that; afterwards the secret is
    // nowhere.
    QTest::keyClick(window->window(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(view().shown(), Shown::list);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_FALSE(view().hasConnected());
    EXPECT_FALSE(holdsText(secret)) << "the secret went with the display";
    ASSERT_EQ(view().list()->rows().size(), 1u);
    EXPECT_EQ(view().list()->rows()[0]->titleText().text(), "Claude Code");
}

TEST_F(AssistantsFixture, RowsRevokeAndSwitchThroughTheService) {
    make(Server::standIn);
    signIn();
    // Both grants are made through the service before the window is shown, so the view has to pick
    // up what is already there.
    ASSERT_TRUE(run(agents->connect("work", {read}, PrivateNotes::excluded)));
    ASSERT_TRUE(run(agents->connect("home", {read}, PrivateNotes::excluded)));
    window->show();
    settle();
    auto* list = view().list();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rows().size(), 2u);

    // The switch asks; the list after the request shows what the core holds.
    list->switches()[0]->control().click();
    // The click does not flip the switch by itself. It sends a request, the service updates
    // `granted`, and only the list drawn from that shows the new setting.
    EXPECT_FALSE(list->switches()[0]->control().isChecked()) << "shows the grant as last listed";
    ASSERT_TRUE(waitUntil([&] { return agents->granted.get().at(0).privateNotes; }));
    settle();
    EXPECT_TRUE(view().list()->switches()[0]->control().isChecked());

    // Revoking needs no confirmation; the row goes with the refresh.
    view().list()->revokeButtons()[0]->click();
    // Row 0 is "work", so one grant must be left and it must be "home".
    ASSERT_TRUE(waitUntil([&] { return agents->granted.get().size() == 1; }));
    settle();
    ASSERT_EQ(view().list()->rows().size(), 1u);
    EXPECT_EQ(view().list()->rows()[0]->titleText().text(), "home");
}

TEST_F(AssistantsFixture, TheOfferHandsAGrantToOrvel) {
    make(Server::standIn);
    // The id with the ".debug" ending must bring the offer too, not only the plain one used above.
    workspace->installedID = "com.quillmere.orvel.debug";
    signIn();
    window->show();
    settle();
    auto* offer = view().list()->offer();
    ASSERT_NE(offer, nullptr);
    offer->connectButton().click();
    // Read before the event loop turns again, so the hand-over cannot have ended yet.
    EXPECT_TRUE(offer->isWorking());
    EXPECT_FALSE(offer->connectButton().isEnabled()) << "disabled while the hand-over runs";
    ASSERT_TRUE(waitUntil([&] { return agents->orvelGrantID.get().has_value(); }));
    settle();
    EXPECT_EQ(view().list()->offer(), nullptr) << "the offer goes away with the refresh";
    // `item` is the store given to the service; the grant it holds must be the one the service
    // names as orvel's, or the two would have drifted apart.
    EXPECT_EQ(item->holder(), agents->orvelGrantID.get());
}

}  // namespace
}  // namespace tavo_helper
