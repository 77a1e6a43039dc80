/*
 * Takes the welcome window through its steps: asking for an address, entering the emailed code,
 * and offering the import once signed in. The window is built on a real model with a test server,
 * and the view swaps its parts as the model's sign-in state changes. That is why tests wait for a
 * part such as the code field to exist before they use it. Other tests cover the keyboard focus,
 * the hint, the greeting's hot key and the entrance motion.
 */
#include "tavo_helper/Views/Components/TavoBanner.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/WindowMotion.h"
#include "tavo_helper/Views/SignIn/SignInChoices.h"
#include "tavo_helper/Views/Welcome/WelcomeWindow.h"
#include "tests/tavo_helper/Views/SignIn/Fixture/ViewModelFixture.h"

#include <QAbstractAnimation>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

namespace tavo_helper {
namespace {

using namespace TestSupport;
using SignIn = HelperModel::SignIn;

class WelcomeFixture : public ViewModelFixture {
protected:
    // The window gets a pointer to `hotKey` and callbacks that read this fixture, so a test can
    // change `hotKey` or `markVisible` after this call. What has to hold at the first show, such
    // as the motion setting, must be set before it.
    void make() {
        makeModel(serverInfo());
        WelcomeActions actions;
        actions.hotKey = &hotKey;
        actions.showImport = [this] { ++imports; };
        actions.markVisible = [this] { return markVisible; };
        window = std::make_unique<WelcomeWindow>(theme, *model, actions);
        window->show();
        settle();
    }
    void TearDown() override {
        // The window uses the model and the theme, so it goes first; the base teardown then
        // settles what its end has posted.
        window.reset();
        ViewModelFixture::TearDown();
    }
    // Valid after make(). Parts such as choices() and codeField() are null outside their step, so
    // ask for them anew after the state changes.
    WelcomeView& view() { return *window->view(); }
    // Motions of the entrance still running on the window.
    int entrances() {
        int running = 0;
        // Looks at the state as well as the name, because a stopped motion can remain a child of
        // the window.
        for (auto* motion : window->window()->findChildren<QAbstractAnimation*>(windowMotionName))
            if (motion->state() == QAbstractAnimation::Running) ++running;
        return running;
    }

    Platform::Observable<std::string> hotKey{"Ctrl+Alt+Super+N"};
    int imports = 0;
    bool markVisible = true;
    std::unique_ptr<WelcomeWindow> window;
};

TEST_F(WelcomeFixture, SignsInByCodeAndGoesOnToTheImport) {
    make();
    ASSERT_NE(view().choices(), nullptr);
    // The key as the app bound it, and the Linux truth of where it works.
    bool intro = false;
    // Looks for the sentence among the widgets on display, so it also proves that the greeting is
    // part of the view.
    for (auto* widget : view().findChildren<QWidget*>())
        if (auto* text = dynamic_cast<TavoText*>(widget))
            intro |=
                text->text() ==
                "it brings your Apple Notes into tavo, and Ctrl+Alt+Super+N captures a thought from anywhere on your "
                "computer.";
    EXPECT_TRUE(intro);
    // As tall as its content: no band below it.
    window->window()->layout()->activate();
    EXPECT_EQ(window->window()->size(), window->window()->sizeHint());
    // heightForWidth() gives no positive value for a view whose height does not depend on its
    // width; the size hint counts then.
    EXPECT_EQ(view().height(), view().heightForWidth(view().width()) > 0 ? view().heightForWidth(view().width())
                                                                         : view().sizeHint().height());
    grab(*window->window(), "welcome-signed-out");
    grab(*window->window(), "welcome-signed-out", Platform::Appearance::dark);

    QTest::keyClicks(&view().choices()->emailInput(), "ana@example.com");
    view().choices()->sendButton().click();
    // The field appears once the model reports the code as sent.
    runUntil([&] { return view().codeField() != nullptr; });
    EXPECT_EQ(view().codeField()->labelText().text(), "the code sent to ana@example.com");
    EXPECT_FALSE(view().verifyButton()->isEnabled());
    grab(*window->window(), "welcome-code-sent");

    // A refused code: the field empties, the banner says why, and the import still follows a later sign-in.
    QTest::keyClicks(&view().codeField()->input(), "000000");
    EXPECT_TRUE(view().verifyButton()->isEnabled());
    view().verifyButton()->click();
    // The emptied field is the sign that the refusal has arrived; the problem and the banner are
    // read after it.
    runUntil([&] { return view().code.get().empty(); });
    EXPECT_EQ(model->problem.get(), "that code did not work. check it, or send a new one.");
    EXPECT_FALSE(view().banner().isHidden());
    EXPECT_EQ(view().banner().text().text(), "that code did not work. check it, or send a new one.");
    EXPECT_TRUE(view().importAfterSignIn);
    EXPECT_EQ(view().codeField()->input().text(), "");
    grab(*window->window(), "welcome-code-refused");

    // Takes the code the test server emailed, so this second try is accepted.
    QTest::keyClicks(&view().codeField()->input(), QString::fromStdString(*server().emailedCode("ana@example.com")));
    QTest::keyClick(&view().codeField()->input(), Qt::Key_Return);
    runUntil([&] { return model->signIn.get().state == SignIn::Case::signedIn; });
    // Nothing has clicked the import button yet: the hand-off came from importAfterSignIn, which
    // outlived the refused code. It is cleared after use, so the import does not start again by
    // itself.
    EXPECT_EQ(imports, 1);
    EXPECT_FALSE(view().importAfterSignIn);
    ASSERT_NE(view().importButton(), nullptr);
    EXPECT_TRUE(view().banner().isHidden()) << model->problem.get().value_or("");
    grab(*window->window(), "welcome-signed-in");

    // Return runs the import; Escape runs "done".
    QTest::keyClick(&view(), Qt::Key_Return);
    // One import from the sign-in and one from Return.
    EXPECT_EQ(imports, 2);
    QTest::keyClick(&view(), Qt::Key_Escape);
    EXPECT_FALSE(window->window()->isVisible());
}

TEST_F(WelcomeFixture, WhatIsTypedGoesIntoTheFormsFirstFieldWithoutAClick) {
    make();
    QWidget& shown = *window->window();
    // The field takes the keyboard with the window; the prompt is said once, above it.
    ASSERT_NE(view().choices(), nullptr);
    // The focus is read from the window, since that is where typed keys go when nobody has
    // clicked.
    EXPECT_EQ(shown.focusWidget(), &view().choices()->emailInput());
    EXPECT_EQ(view().choices()->emailInput().placeholderText(), "");
    QTest::keyClicks(shown.focusWidget(), "eve@example.com");
    EXPECT_EQ(view().email.get(), "eve@example.com");
    QTest::keyClick(shown.focusWidget(), Qt::Key_Return);
    runUntil([&] { return view().codeField() != nullptr; });
    settle();
    // The code's field appears with the keyboard.
    EXPECT_EQ(shown.focusWidget(), &view().codeField()->input());

    // And again each time the window opens.
    shown.close();
    window->show();
    settle();
    // Closing keeps the step: the window comes back at the code, not at the address, and the focus
    // goes to the field of that step.
    EXPECT_EQ(shown.focusWidget(), &view().codeField()->input());
}

TEST_F(WelcomeFixture, AnEmptyCodeDisablesTheButtonButReturnStillVerifies) {
    make();
    // Goes straight to the code step through the model; the form is not under test here.
    runTask(model->sendCode("bo@example.com"));
    ASSERT_NE(view().verifyButton(), nullptr);
    for (const char* typed : {"", "   ", " \t"}) {
        view().code.set(typed);
        EXPECT_FALSE(view().verifyButton()->isEnabled()) << "'" << typed << "'";
    }
    // A line break is not trimmed and so counts as text, unlike the three blanks above.
    view().code.set("\n");
    EXPECT_TRUE(view().verifyButton()->isEnabled()) << "only spaces and tabs are trimmed";
    view().code.set("");
    // Return does not go through the disabled button. The empty code reaches the model, which
    // refuses it, and importAfterSignIn is set before the answer comes.
    QTest::keyClick(&view().codeField()->input(), Qt::Key_Return);
    EXPECT_TRUE(view().importAfterSignIn);
    runUntil([&] { return model->problem.get().has_value(); });
    EXPECT_EQ(model->problem.get(), "that code did not work. check it, or send a new one.");
}

TEST_F(WelcomeFixture, AnotherEmailPausesTheHandOffAndKeepsTheAddress) {
    make();
    QTest::keyClicks(&view().choices()->emailInput(), "cy@example.com");
    view().choices()->sendButton().click();
    runUntil([&] { return view().otherEmailButton() != nullptr; });
    view().otherEmailButton()->click();
    settle();
    // Going back to another address also stores the pause in the defaults, besides returning the
    // model to signed out.
    EXPECT_EQ(defaults->boolean("signInPaused"), true);
    EXPECT_EQ(model->signIn.get(), SignIn::signedOut());
    ASSERT_NE(view().choices(), nullptr);
    // These are new choices, as the first ones gave way to the code step. The address survives
    // because it is kept in the view's `email`, which fills the new field.
    EXPECT_EQ(view().choices()->emailInput().text(), "cy@example.com");
    EXPECT_EQ(view().email.get(), "cy@example.com");
}

TEST_F(WelcomeFixture, TheHintSaysMoreWhenTheMarkIsHidden) {
    // Comes before make(), which shows the window and with it the hint.
    markVisible = false;
    make();
    EXPECT_EQ(view().hint().text(), QString(WelcomeView::hintText) + WelcomeView::hiddenMarkText);
    EXPECT_TRUE(view().hint().text().endsWith(
        "if your desktop shows no tray, the mark may be hidden; open tavo helper again and this window comes back."));
    markVisible = true;
    // Changing the flag tells nobody; the window asks for it again when it is shown, so it is
    // closed and reopened.
    window->close();
    window->show();
    EXPECT_EQ(view().hint().text(), WelcomeView::hintText);
}

TEST_F(WelcomeFixture, TheGreetingNamesTheKeyAsItIsNow) {
    make();
    // The desktop bound the key the person chose while the window shows, then
    // took every key away: the greeting follows, and the window fits it.
    const std::pair<std::string, QString> keys[] = {
        {"Meta+Shift+Q",
         "it brings your Apple Notes into tavo, and Meta+Shift+Q captures a thought from anywhere on your computer."},
        {"",
         "it brings your Apple Notes into tavo, and its quick capture takes a thought from anywhere on your computer."},
    };
    for (const auto& [key, greeting] : keys) {
        SCOPED_TRACE(key);
        hotKey.set(key);
        EXPECT_EQ(view().intro().text(), greeting);
        // The two greetings differ in length, so the window has to fit itself again after each
        // change, without being reopened.
        window->window()->layout()->activate();
        EXPECT_EQ(window->window()->size(), window->window()->sizeHint());
    }
    hotKey.set("Meta+Shift+Q");
    grab(*window->window(), "welcome-key-chosen");
}

TEST_F(WelcomeFixture, ShowingAVisibleWindowAgainMakesNoSecondOneNorEntrance) {
    // The fixture starts with reduced motion, so full motion is chosen before the first show,
    // where one running entrance is expected.
    motion.set(Platform::Motion::full);
    make();
    QWidget* first = window->window();
    EXPECT_EQ(first->windowTitle(), "tavo helper");
    EXPECT_EQ(entrances(), 1);
    // Stops the first entrance, so that a running motion counted after the next show() could come
    // from that call alone.
    for (auto* motion : first->findChildren<QAbstractAnimation*>(windowMotionName))
        motion->stop();
    window->show();
    EXPECT_EQ(window->window(), first);
    EXPECT_EQ(entrances(), 0) << "no second entrance while visible";
    // Done hides the window without replacing it: the next show() brings back the same pointer,
    // this time with an entrance, because the window was not visible.
    view().doneButton().click();
    EXPECT_FALSE(first->isVisible());
    window->show();
    EXPECT_EQ(window->window(), first);
    EXPECT_EQ(entrances(), 1) << "after done the entrance plays again";
}

}  // namespace
}  // namespace tavo_helper
