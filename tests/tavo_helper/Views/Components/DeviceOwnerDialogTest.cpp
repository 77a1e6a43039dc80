/*
 * Tests the password dialog with a check that blocks its calling thread until the test supplies an
 * answer, which holds the checking state open long enough to look at. The usual order is to type,
 * confirm, wait until the check is waiting, answer, and then wait until the dialog has stopped
 * checking. Tests of ask() queue their clicks on a zero timer beforehand, because the test's own
 * thread is busy running events until the dialog has answered.
 */
#include "tavo_helper/Views/Components/DeviceOwnerDialog.h"

#include "ComponentFixture.h"
#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/Views/Components/TavoBanner.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QTest>
#include <QTimer>

#include <future>
#include <thread>

using namespace tavo_helper;
using namespace TestSupport;
using Answer = DeviceOwnerDialog::Answer;
using Outcome = DeviceOwnerDialog::Outcome;
using Choice = DeviceOwnerDialog::Choice;

namespace {

// A password check that the test answers: each call waits for the test's
// answer, so the window can be looked at while the check runs.
class HeldCheck {
public:
    // The returned function keeps a pointer to this object, so the object must outlive any check
    // still running. The future is taken before the promise is moved away, and the caller then
    // sleeps on it.
    DeviceOwnerDialog::Check check() {
        return [this](const std::string& password) {
            std::promise<Answer> promise;
            auto answer = promise.get_future();
            {
                // Held just for the bookkeeping and released before the wait; answer() needs the
                // same lock, so waiting with it held would deadlock.
                std::lock_guard lock(mutex_);
                passwords_.push_back(password);
                threads_.push_back(std::this_thread::get_id());
                // Room for one call at a time: a second call before the answer would destroy the
                // first promise, and the first caller's get() would throw.
                pending_ = std::move(promise);
            }
            return answer.get();
        };
    }
    // True from the moment a check has stored its promise until answer() takes it. Tests wait on
    // this because the check starts on another thread, some time after the click.
    bool waiting() {
        std::lock_guard lock(mutex_);
        return pending_.has_value();
    }
    // Needs waiting() to be true, as there is no promise to fulfil otherwise. Clearing it
    // afterwards lets the next check be told from this one.
    void answer(Answer answer) {
        std::lock_guard lock(mutex_);
        pending_->set_value(std::move(answer));
        pending_.reset();
    }
    // Returns a copy made under the lock, since a check may be adding to the list from its own
    // thread.
    std::vector<std::string> passwords() {
        std::lock_guard lock(mutex_);
        return passwords_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::optional<std::promise<Answer>> pending_;
    std::vector<std::string> passwords_;
    std::vector<std::thread::id> threads_;
};

class DeviceOwnerDialogTest : public ComponentFixture {
protected:
    Platform::QtExecutor main;
    HeldCheck held;

    // Grabs the dialog itself without a backdrop or a resize, and leaves the appearance at the one
    // asked for.
    QImage grab(DeviceOwnerDialog& dialog, Platform::Appearance look, const std::string& name) {
        appearance.set(look);
        QImage image = grabWidget(dialog);
        saveScreenshot(image, name + (look == Platform::Appearance::dark ? "-dark" : "-light"));
        return image;
    }
    static void type(DeviceOwnerDialog& dialog, const char* password) {
        // Keys go to the line edit inside the field, which is the widget that takes text.
        QTest::keyClicks(&dialog.passwordField()->input(), password);
    }
};

// Walks one dialog through a refusal and a second try, so it also shows that the window is usable
// again after the first check.
TEST_F(DeviceOwnerDialogTest, AWrongPasswordIsSaidInTheWindowAndTheRightOneConfirms) {
    DeviceOwnerDialog dialog(theme, main, held.check(), std::nullopt);
    dialog.show();
    EXPECT_EQ(dialog.width(), DeviceOwnerDialog::fixedWidth);
    EXPECT_FALSE(dialog.confirmButton()->isEnabled()) << "nothing typed yet";
    EXPECT_FALSE(dialog.banner()->isVisible());
    EXPECT_EQ(dialog.passwordField()->input().echoMode(), QLineEdit::Password);
    for (const auto look : bothAppearances)
        grab(dialog, look, "device-owner");

    type(dialog, "hunter2");
    EXPECT_TRUE(dialog.confirmButton()->isEnabled());
    dialog.confirmButton()->click();
    // The check runs off the main thread: the window keeps answering and
    // shows that it is checking.
    ASSERT_TRUE(waitUntil([&] { return held.waiting(); }));
    EXPECT_TRUE(dialog.checking());
    EXPECT_FALSE(dialog.passwordField()->isEnabled());
    EXPECT_FALSE(dialog.confirmButton()->isEnabled());
    grab(dialog, Platform::Appearance::light, "device-owner-checking");
    // The refusal brings no text of its own, so the banner falls back on the dialog's standard
    // wording.
    held.answer({Outcome::refused, {}});
    ASSERT_TRUE(waitUntil([&] { return !dialog.checking(); }));
    EXPECT_TRUE(dialog.isVisible());
    // Rejected is also QDialog's starting result; together with the window still being visible it
    // shows that the refusal accepted nothing.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_TRUE(dialog.banner()->isVisible());
    EXPECT_EQ(dialog.banner()->text().text(), DeviceOwnerDialog::wrongPassword);
    EXPECT_EQ(dialog.passwordField()->input().text(), "") << "a refused password is not kept";
    EXPECT_TRUE(dialog.passwordField()->isEnabled());
    for (const auto look : bothAppearances)
        grab(dialog, look, "device-owner-wrong");

    type(dialog, "correct horse");
    // Return in the field has to start a check just as the button did.
    QTest::keyClick(&dialog.passwordField()->input(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return held.waiting(); }));
    held.answer({Outcome::confirmed, {}});
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Two entries mean each try was checked once, with exactly what was typed.
    EXPECT_EQ(held.passwords(), (std::vector<std::string>{"hunter2", "correct horse"}));
    // A check on this thread would block the one thread that can answer it, and the test would
    // hang.
    for (const auto& thread : held.threads())
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(DeviceOwnerDialogTest, AskSaysWhetherThePasswordWasConfirmedRefusedOrThePhraseChosen) {
    struct Case {
        const char* name;
        // Runs from the timer, inside the event processing that ask() depends on.
        std::function<void(DeviceOwnerDialog&)> act;
        DeviceOwnerDialog::Choice answer;
    };
    const Case cases[] = {
        {"confirmed",
         [this](DeviceOwnerDialog& dialog) {
             type(dialog, "correct horse");
             dialog.confirmButton()->click();
             // Runs events from within a timer callback, so the dialog keeps working while this
             // waits for the check to begin.
             waitUntil([&] { return held.waiting(); });
             held.answer({Outcome::confirmed, {}});
         },
         Choice::confirmed},
        {"cancelled", [](DeviceOwnerDialog& dialog) { dialog.cancelButton()->click(); }, Choice::refused},
        {"escape", [](DeviceOwnerDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }, Choice::refused},
        {"a recovery phrase instead", [](DeviceOwnerDialog& dialog) { dialog.phraseButton()->click(); },
         Choice::chosePhrase},
        {"cancelled while checking",
         [this](DeviceOwnerDialog& dialog) {
             type(dialog, "correct horse");
             dialog.confirmButton()->click();
             waitUntil([&] { return held.waiting(); });
             // Cancel comes first and the confirmation late, so the late answer must not turn a
             // refusal into a yes. It still has to be given, as the checking thread would
             // otherwise stay blocked.
             dialog.cancelButton()->click();
             held.answer({Outcome::confirmed, {}});
         },
         Choice::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, but the same held check, so a case must not leave a call
        // unanswered.
        DeviceOwnerDialog dialog(theme, main, held.check(), std::nullopt);
        // Queued before ask() is run, so it fires once events are processed. The dialog is the
        // timer's context, which cancels the call if the dialog is gone.
        QTimer::singleShot(0, &dialog, [&] { c.act(dialog); });
        EXPECT_EQ(runOnEvents(main, dialog.ask()), c.answer);
    }
}

// Covers two ways a check can be unavailable: known before the window is made, and found out when
// the check runs.
TEST_F(DeviceOwnerDialogTest, WhereNoPasswordCanBeCheckedTheWindowSaysWhyAndOnlyCloses) {
    const std::string why = "this computer has no password check for \"login\" (Critical error - immediate abort).";
    DeviceOwnerDialog dialog(theme, main, held.check(), why);
    dialog.show();
    // A reason given to the constructor means the field and the confirm button are not made at
    // all, so callers must expect null from both.
    EXPECT_EQ(dialog.passwordField(), nullptr);
    EXPECT_EQ(dialog.confirmButton(), nullptr);
    ASSERT_TRUE(dialog.banner()->isVisible());
    EXPECT_EQ(dialog.banner()->text().text().toStdString(), why);
    EXPECT_EQ(dialog.cancelButton()->text(), "close");
    ASSERT_NE(dialog.phraseButton(), nullptr);
    EXPECT_EQ(dialog.phraseButton()->text(), DeviceOwnerDialog::usePhrase);
    for (const auto look : bothAppearances)
        grab(dialog, look, "device-owner-unavailable");
    QTimer::singleShot(0, &dialog, [&] { dialog.cancelButton()->click(); });
    EXPECT_EQ(runOnEvents(main, dialog.ask()), Choice::refused);
    // The held check was passed in as usual, but nothing may call it here.
    EXPECT_TRUE(held.passwords().empty());

    // A check that cannot run after all says why too, and answers no.
    DeviceOwnerDialog failing(theme, main, held.check(), std::nullopt);
    QTimer::singleShot(0, &failing, [&] {
        type(failing, "correct horse");
        failing.confirmButton()->click();
        waitUntil([&] { return held.waiting(); });
        held.answer({Outcome::unavailable, "the password check did not work here (System error)."});
        // The answer crosses back from the checking thread, so the banner is read once the dialog
        // has taken it in.
        waitUntil([&] { return !failing.checking(); });
        EXPECT_EQ(failing.banner()->text().text(), "the password check did not work here (System error).");
        // An unavailable check leaves the window open with its reason; cancelling is what ends
        // ask() here.
        failing.cancelButton()->click();
    });
    EXPECT_EQ(runOnEvents(main, failing.ask()), Choice::refused);
}

TEST_F(DeviceOwnerDialogTest, AnAccountWithNoUsablePasswordIsSaidAfterARefusalAndThePhraseIsOffered) {
    DeviceOwnerDialog dialog(theme, main, held.check(), std::nullopt);
    dialog.show();
    EXPECT_TRUE(dialog.phraseButton()->isVisible()) << "offered before any try";
    type(dialog, "anything");
    dialog.confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return held.waiting(); }));
    // The same outcome as a wrong password, but with text attached, and that text replaces the
    // standard wording in the banner.
    held.answer({Outcome::refused, Platform::PasswordCheck::noUsablePassword});
    ASSERT_TRUE(waitUntil([&] { return !dialog.checking(); }));
    ASSERT_TRUE(dialog.banner()->isVisible());
    EXPECT_EQ(dialog.banner()->text().text(), Platform::PasswordCheck::noUsablePassword);
    EXPECT_TRUE(dialog.phraseButton()->isVisible());
    EXPECT_TRUE(dialog.phraseButton()->isEnabled());
    for (const auto look : bothAppearances)
        grab(dialog, look, "device-owner-no-usable-password");
}

}  // namespace
