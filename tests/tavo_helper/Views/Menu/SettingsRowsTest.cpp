/*
 * Drives the open-at-login and jobs settings as live widgets and, after each step, compares what
 * the widget shows with what the model's observables and the login item or the stored defaults
 * hold. Input goes in the way a person gives it, by clicks on a switch's control or by key
 * presses, and some state is changed behind the widget's back to see when the widget catches up.
 * Each test calls makeModel() before it builds a setting, because the setting is given the model
 * by reference. Work queued on the executor shows only after settle() or runUntil().
 */
#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"
#include "tavo_helper/Views/Menu/JobsSetting.h"
#include "tavo_helper/Views/Menu/MenuRow.h"
#include "tavo_helper/Views/Menu/OpenAtLoginSetting.h"
#include "tavo_helper/Views/Menu/SettingSwitch.h"
#include "tests/tavo_helper/Views/SignIn/Fixture/ViewModelFixture.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace tavo_helper {
namespace {

using namespace TestSupport;
using Status = LoginItem::Status;

class SettingsFixture : public ViewModelFixture {};

TEST_F(SettingsFixture, OpenAtLoginShowsTheSystemsStateEachTimeAndChangesIt) {
    makeModel(serverInfo());
    int openedSettings = 0;
    // The approval row is expected to run this callback. It counts through a reference, so the
    // counter is declared before the setting and outlives it.
    OpenAtLoginSetting setting(theme, *model, [&] { ++openedSettings; });
    setting.setFixedWidth(264);
    setting.show();
    EXPECT_FALSE(setting.toggle().isOn());
    EXPECT_EQ(setting.toggle().control().objectName(), "openAtLogin");
    EXPECT_EQ(setting.explanation().text(), OpenAtLoginSetting::reasonText);
    EXPECT_TRUE(setting.approvalRow().isHidden());

    // The login item, the model and the switch are all checked without settle() in between, so the
    // whole change has to be done by the time click() returns.
    setting.toggle().control().click();
    EXPECT_EQ(loginItem.status, Status::enabled);
    EXPECT_TRUE(model->opensAtLogin.get());
    EXPECT_TRUE(setting.toggle().isOn());

    // The person turned it off elsewhere: the next showing says so.
    loginItem.status = Status::notRegistered;
    // The model was last seen holding true, so the false checked below has to come from this
    // second showing.
    setting.hide();
    setting.show();
    EXPECT_FALSE(setting.toggle().isOn());
    EXPECT_FALSE(model->opensAtLogin.get());

    // A change that fails leaves the switch where the system is, and the model says why.
    loginItem.fails = true;
    // The status is still notRegistered, so this click asks to turn opening on; with the login
    // item failing, the switch has to end up off again.
    setting.toggle().control().click();
    EXPECT_FALSE(setting.toggle().isOn());
    EXPECT_EQ(model->problem.get(),
              "tavo helper could not change opening when you log in. change it in your desktop's startup "
              "applications.");

    // Neither on nor off: this status replaces the reason text and reveals the approval row, again
    // only looked for after a new showing.
    loginItem.status = Status::requiresApproval;
    setting.hide();
    setting.show();
    EXPECT_EQ(setting.explanation().text(), "waiting for your desktop to allow it.");
    EXPECT_FALSE(setting.approvalRow().isHidden());
    EXPECT_EQ(setting.approvalRow().title(), "open startup settings…");
    setting.approvalRow().click();
    EXPECT_EQ(openedSettings, 1);
    grab(setting, "menu-open-at-login-approval");

    // Where the desktop has no such settings page, no row leads nowhere.
    OpenAtLoginSetting bare(theme, *model, {});
    // The status still asks for approval, so the text is the same as before. Only the empty
    // callback differs, and that alone must keep the row hidden.
    bare.setFixedWidth(264);
    bare.show();
    EXPECT_EQ(bare.explanation().text(), "waiting for your desktop to allow it.");
    EXPECT_TRUE(bare.approvalRow().isHidden());
    EXPECT_EQ(bare.toggle().control().accessibleName(), "open when you log in");
}

TEST_F(SettingsFixture, TheJobsSwitchKeepsTheChoiceAndTheFollowUpFollowsTheKey) {
    // Stored before makeModel(), so the choice is already there when the model is made.
    defaults->set("runsJobs", true);
    makeModel(serverInfo());
    Platform::TaskScope tasks(executor);
    Platform::Observable<std::string> phrase;
    int waitLines = 0;
    // The wait line comes from this builder, which gives it the parent it is handed, so Qt deletes
    // it with that parent. The counter shows that one line is built and then hidden or shown, not
    // built anew.
    JobsSetting setting(theme, *model, tasks, phrase, [&](QWidget* parent) {
        ++waitLines;
        return new TavoText(theme, "waiting for the key", ZorurAzaDesign::TavoType::caption,
                            ZorurAzaDesign::TavoColor::textMuted, TextWrap::wrap, parent);
    });
    setting.setFixedWidth(264);
    setting.show();
    settle();
    EXPECT_EQ(waitLines, 1);
    EXPECT_TRUE(setting.toggle().isOn());
    EXPECT_TRUE(setting.phraseField().isHidden()) << "no follow-up while the key is unset";
    EXPECT_TRUE(setting.waitLine()->isHidden());

    // Locked: the model's answer to the phrase question decides between
    // the field and the wait line.
    model->privateNotes.set(ZorurAza::PersonKeys::State::locked);
    // The wording and the password echo are checked at once, but which follow-up shows is checked
    // only after settle(), when the answer about the phrase has had its turn on the executor.
    EXPECT_EQ(setting.phraseLine().text(), "to do this for private notes too, enter your recovery phrase.");
    EXPECT_EQ(setting.phraseField().placeholderText(), "recovery phrase");
    EXPECT_EQ(setting.phraseField().echoMode(), QLineEdit::Password);
    settle();
    // Written relative to phraseSet(), so either answer passes if the widgets agree with it: true
    // means field shown and wait line hidden, false the reverse.
    EXPECT_EQ(setting.phraseField().isHidden(), !setting.phraseSet());
    EXPECT_EQ(setting.waitLine()->isHidden(), setting.phraseSet());
    grab(setting, "menu-jobs-locked");

    // Off: stored, and nothing follows the explanation.
    setting.toggle().control().click();
    EXPECT_FALSE(model->runsJobs.get());
    EXPECT_EQ(defaults->boolean("runsJobs"), false);
    EXPECT_TRUE(setting.phraseField().isHidden());
    EXPECT_TRUE(setting.waitLine()->isHidden());
    setting.toggle().control().click();
    EXPECT_TRUE(model->runsJobs.get());
    EXPECT_EQ(defaults->boolean("runsJobs"), true);
    // Unequal hidden flags mean that exactly one of the two follow-ups is back, without fixing
    // which.
    EXPECT_NE(setting.phraseField().isHidden(), setting.waitLine()->isHidden());
}

TEST_F(SettingsFixture, ReturnInThePhraseFieldUnlocksThenEmptiesIt) {
    makeModel(serverInfo());
    Platform::TaskScope tasks(executor);
    Platform::Observable<std::string> phrase;
    // No wait-line builder is given here; the phrase field has to work without one.
    JobsSetting setting(theme, *model, tasks, phrase, nullptr);
    setting.show();
    model->privateNotes.set(ZorurAza::PersonKeys::State::locked);
    QTest::keyClicks(&setting.phraseField(), "wrong horse battery");
    EXPECT_EQ(phrase.get(), "wrong horse battery");
    QTest::keyClick(&setting.phraseField(), Qt::Key_Return);
    // The unlock may finish after the key press has returned, so the test waits for the shared
    // phrase to empty and then checks that the field followed it.
    runUntil([&] { return phrase.get().empty(); });
    EXPECT_EQ(setting.phraseField().text(), "");
}

}  // namespace
}  // namespace tavo_helper
