/*
 * Tests the stack of sign-in choices against a real model: which button leads, when the send
 * button is enabled, and how the browser and handler lines come and go. A test prepares the
 * workspace and the model, builds the choices through the fixture's make(), then clicks, types or
 * sets an observable and reads the widgets back. The typed address lives in the fixture's `email`,
 * so it outlasts the choices that edit it.
 */
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/SignIn/BrowserAppleSignIn.h"
#include "tavo_helper/Views/SignIn/SignInChoices.h"
#include "tests/tavo_helper/Views/SignIn/Fixture/ViewModelFixture.h"

#include <QAbstractButton>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

namespace tavo_helper {
namespace {

using namespace TestSupport;

class SignInChoicesFixture : public ViewModelFixture {
protected:
    // Returns once the choices know whether the main app is installed, because the order and the
    // variants of the buttons depend on it. makeModel() has to come first, as the model is
    // dereferenced here.
    std::unique_ptr<SignInChoices> make(SignInForm form, BrowserAppleSignIn* browser = nullptr) {
        auto made = std::make_unique<SignInChoices>(theme, *model, tasks, email, "send code", form, browser);
        made->setFixedWidth(form == SignInForm::compact ? 264 : 428);
        runUntil([&] { return made->knowsMainApp(); });
        return made;
    }
    // The visible widgets of the stack, top to bottom.
    static std::vector<QWidget*> shownItems(SignInChoices& choices) {
        std::vector<QWidget*> items;
        // Asks isHidden() and not isVisible(): the choices may not be on screen yet, and a child
        // of an unshown parent is not visible even when nothing hid it. Layout items without a
        // widget, such as spacers, give null and are skipped.
        for (int i = 0; i < choices.layout()->count(); ++i)
            if (auto* widget = choices.layout()->itemAt(i)->widget(); widget && !widget->isHidden())
                items.push_back(widget);
        return items;
    }

    Platform::Observable<std::string> email;
    std::unique_ptr<Platform::TaskScope> scope = std::make_unique<Platform::TaskScope>(executor);
    // Bound to the object that `scope` holds, so `scope` has to be declared before it.
    Platform::TaskScope& tasks = *scope;

    void TearDown() override {
        // Ends the scope while the executor and the model it worked with are still there; the base
        // teardown comes after.
        scope.reset();
        ViewModelFixture::TearDown();
    }
};

TEST_F(SignInChoicesFixture, WithoutTheMainAppAppleComesFirstAsThePrimaryChoice) {
    makeModel(serverInfo());
    auto choices = make(SignInForm::full);
    EXPECT_EQ(choices->tavoButton(), nullptr);
    auto items = shownItems(*choices);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), &choices->appleButton());
    EXPECT_EQ(choices->appleButton().variant(), ButtonVariant::primary);
    EXPECT_EQ(choices->appleButton().objectName(), "signInWithApple");
    grab(*choices, "signin-choices-full");
    grab(*choices, "signin-choices-full", Platform::Appearance::dark);
}

TEST_F(SignInChoicesFixture, WithTheMainAppItsButtonLeadsAndItsCaptionFollowsTheWait) {
    // Has to be set before make(), which waits for the answer about the main app.
    workspace->installedID = HelperModel::mainAppID;
    makeModel(serverInfo());
    auto choices = make(SignInForm::compact);
    ASSERT_NE(choices->tavoButton(), nullptr);
    auto items = shownItems(*choices);
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0], choices->tavoButton());
    EXPECT_EQ(items[1], choices->tavoCaption());
    EXPECT_EQ(items[2], &choices->appleButton());
    EXPECT_EQ(choices->tavoButton()->variant(), ButtonVariant::primary);
    EXPECT_EQ(choices->appleButton().variant(), ButtonVariant::secondary);
    EXPECT_EQ(choices->tavoCaption()->text(), "tavo on this computer signs tavo helper in. nothing to type.");
    grab(*choices, "signin-choices-compact-tavo");

    choices->tavoButton()->click();
    EXPECT_TRUE(model->waitingForTavo.get());
    EXPECT_EQ(choices->tavoCaption()->text(), "open tavo and sign in there; tavo helper follows.");
    // Ends the wait by hand. The caption follows the observable at once, so no settle() is needed
    // before reading it.
    model->waitingForTavo.set(false);
    EXPECT_EQ(choices->tavoCaption()->text(), "tavo on this computer signs tavo helper in. nothing to type.");
}

TEST_F(SignInChoicesFixture, TheSendButtonByFormAndReturnAlwaysAsksForACode) {
    makeModel(serverInfo());
    struct Case {
        SignInForm form;
        std::string typed;
        bool enabled;
    };
    // The full form wants something besides blanks, the compact one just a non-empty text: three
    // spaces leave the button disabled in the first and enable it in the second.
    const Case cases[] = {
        {SignInForm::full, "", false},    {SignInForm::full, "   ", false},   {SignInForm::full, " a@b.c ", true},
        {SignInForm::compact, "", false}, {SignInForm::compact, "   ", true}, {SignInForm::compact, "a@b.c", true},
    };
    for (const auto& [form, typed, enabled] : cases) {
        auto choices = make(form);
        // The choices are new in each round but `email` is not; without this the keys would be
        // added to the previous round's text.
        email.set("");
        QTest::keyClicks(&choices->emailInput(), QString::fromStdString(typed));
        EXPECT_EQ(email.get(), typed);
        EXPECT_EQ(choices->sendButton().isEnabled(), enabled)
            << typed << (form == SignInForm::full ? " full" : " compact");
        // Tabs count as spaces in the full form only.
        email.set(typed + "\t");
        EXPECT_EQ(choices->sendButton().isEnabled(), enabled || form == SignInForm::compact) << typed;
    }

    // Return with the button disabled still asks; the model refuses the empty address.
    auto choices = make(SignInForm::full);
    email.set("");
    ASSERT_FALSE(choices->sendButton().isEnabled());
    QTest::keyClick(&choices->emailInput(), Qt::Key_Return);
    runUntil([&] { return model->problem.get().has_value(); });
    EXPECT_EQ(model->problem.get(), "the code could not be sent. check the email address, then try again.");
    EXPECT_EQ(email.get(), "") << "the e-mail stays";

    // The button sends the text as typed; the model trims it.
    QTest::keyClicks(&choices->emailInput(), "  ana@example.com ");
    choices->sendButton().click();
    runUntil([&] { return model->signIn.get().state == HelperModel::SignIn::Case::codeSent; });
    EXPECT_EQ(model->signIn.get(), HelperModel::SignIn::codeSent("ana@example.com"));
    EXPECT_TRUE(server().emailedCode("ana@example.com"));
}

TEST_F(SignInChoicesFixture, WhileTheBrowserSignInWaitsItCanBeCancelled) {
    // The model and the choices get the same object: the model signs in through it, and the
    // choices show its state and cancel it.
    auto shared = std::make_shared<BrowserAppleSignIn>(workspace);
    auto& browser = *shared;
    makeModel(serverInfo(), shared);
    auto choices = make(SignInForm::compact, &browser);
    EXPECT_TRUE(choices->browserLine().isHidden());
    choices->appleButton().click();
    // Waits for the opened address as well as the flag, so that the cancel below comes when the
    // browser has really been asked.
    runUntil([&] { return browser.running.get() && !workspace->openedSoFar().empty(); });
    EXPECT_FALSE(choices->browserLine().isHidden());
    EXPECT_EQ(choices->browserLine().text(), SignInChoices::browserWaitingText);
    grab(*choices, "signin-choices-compact-browser");
    choices->browserCancel().click();
    settle();
    EXPECT_TRUE(choices->browserLine().isHidden());
    EXPECT_FALSE(browser.running.get());
    // A cancelled sign-in is not reported as a problem.
    EXPECT_EQ(model->problem.get(), std::nullopt);
}

TEST_F(SignInChoicesFixture, WhereTheBrowsersAnswerCannotComeBackTheEmailedCodeIsOffered) {
    auto shared = std::make_shared<BrowserAppleSignIn>(workspace);
    auto& browser = *shared;
    makeModel(serverInfo(), shared);
    Platform::Observable<Platform::CallbackHandlerState> handler{Platform::CallbackHandlerState::registering};
    browser.followHandler(handler);
    for (const auto form : {SignInForm::full, SignInForm::compact}) {
        // The previous round ended in `registered`, so the state goes back to where a start-up
        // would find it before new choices are made.
        handler.set(Platform::CallbackHandlerState::registering);
        auto choices = make(form, &browser);
        EXPECT_TRUE(choices->handlerLine().isHidden());
        EXPECT_TRUE(choices->appleButton().isEnabled());

        handler.set(Platform::CallbackHandlerState::unavailable);
        EXPECT_FALSE(choices->handlerLine().isHidden());
        EXPECT_EQ(choices->handlerLine().text(), SignInChoices::handlerUnavailableText);
        EXPECT_FALSE(choices->appleButton().isEnabled());
        grab(*choices,
             form == SignInForm::full ? "signin-choices-full-no-handler" : "signin-choices-compact-no-handler");
        choices->codeInstead().click();
        // The grab above has also shown the choices; a field in an unshown window could not hold
        // the keyboard focus.
        EXPECT_TRUE(choices->emailInput().hasFocus());

        handler.set(Platform::CallbackHandlerState::registered);
        EXPECT_TRUE(choices->handlerLine().isHidden());
        EXPECT_TRUE(choices->appleButton().isEnabled());
    }

    // With the main app there, the Apple button that replaces the first one
    // is held back all the same.
    workspace->installedID = HelperModel::mainAppID;
    // Set before the choices exist, so the button has to take on the state it finds and cannot
    // rely on a later change.
    handler.set(Platform::CallbackHandlerState::unavailable);
    auto choices = make(SignInForm::full, &browser);
    ASSERT_NE(choices->tavoButton(), nullptr);
    EXPECT_FALSE(choices->appleButton().isEnabled());
    EXPECT_FALSE(choices->handlerLine().isHidden());
}

}  // namespace
}  // namespace tavo_helper
