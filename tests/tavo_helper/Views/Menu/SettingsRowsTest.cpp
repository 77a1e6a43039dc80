#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"
#include "tavo_helper/Views/Menu/MenuRow.h"
#include "tavo_helper/Views/Menu/OpenAtLoginSetting.h"
#include "tavo_helper/Views/Menu/SettingSwitch.h"
#include "tests/tavo_helper/Views/SignIn/Fixture/ViewModelFixture.h"

#include <QVBoxLayout>

namespace tavo_helper {
namespace {

using namespace TestSupport;
using Status = LoginItem::Status;

class SettingsFixture : public ViewModelFixture {};

TEST_F(SettingsFixture, OpenAtLoginShowsTheSystemsStateEachTimeAndChangesIt) {
    makeModel(serverInfo());
    int openedSettings = 0;
    OpenAtLoginSetting setting(theme, *model, [&] { ++openedSettings; });
    setting.setFixedWidth(264);
    setting.show();
    EXPECT_FALSE(setting.toggle().isOn());
    EXPECT_EQ(setting.toggle().control().objectName(), "openAtLogin");
    EXPECT_EQ(setting.explanation().text(), OpenAtLoginSetting::reasonText);
    EXPECT_TRUE(setting.approvalRow().isHidden());

    setting.toggle().control().click();
    EXPECT_EQ(loginItem.status, Status::enabled);
    EXPECT_TRUE(model->opensAtLogin.get());
    EXPECT_TRUE(setting.toggle().isOn());

    // The person turned it off elsewhere: the next showing says so.
    loginItem.status = Status::notRegistered;
    setting.hide();
    setting.show();
    EXPECT_FALSE(setting.toggle().isOn());
    EXPECT_FALSE(model->opensAtLogin.get());

    // A change that fails leaves the switch where the system is, and the model says why.
    loginItem.fails = true;
    setting.toggle().control().click();
    EXPECT_FALSE(setting.toggle().isOn());
    EXPECT_EQ(model->problem.get(),
              "tavo helper could not change opening when this Mac starts. change it in System Settings, Login Items.");

    loginItem.status = Status::requiresApproval;
    setting.hide();
    setting.show();
    EXPECT_EQ(setting.explanation().text(), "waiting for you to allow it in System Settings.");
    EXPECT_FALSE(setting.approvalRow().isHidden());
    EXPECT_EQ(setting.approvalRow().title(), "open Login Items…");
    setting.approvalRow().click();
    EXPECT_EQ(openedSettings, 1);
    grab(setting, "menu-open-at-login-approval");
}

}  // namespace
}  // namespace tavo_helper
