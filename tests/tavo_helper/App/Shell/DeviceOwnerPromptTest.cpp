/*
 * Drives the device-owner question through a real modal window and checks the ways it can end: a
 * password accepted, the phrase button, a refusal, or the cancelling of the task that asked. Each
 * ask runs as a task on the Qt executor while the test serves events, finds the window as the
 * application's active modal widget and acts on it as a user would. PAM judges the password by
 * service files written afresh for each test, so the service named, and not the text typed,
 * decides the answer.
 */
#include "tavo_helper/App/Shell/DeviceOwnerPrompt.h"

#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/Views/Components/DeviceOwnerDialog.h"
#include "tavo_helper/Views/Components/TavoBanner.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/TemporaryFolder.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

namespace {

using tavo_helper::DeviceOwnerDialog;
using Owner = tavo_helper::HelperModel::OwnerCheck;
using tavo_helper::HelperModel;

// The prompt as the model meets it, over PAM services of the test's own
// configuration folder.
struct DeviceOwnerPromptTest : testing::Test {
    TestSupport::TemporaryFolder folder{"owner-prompt"};
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    tavo_helper::Theme theme{appearance, motion};
    Platform::QtExecutor main;

    // pam_permit accepts whatever is typed and pam_deny rejects it. Both files have to be there
    // before a check names them.
    void SetUp() override {
        std::filesystem::create_directories(folder / "pam");
        std::ofstream(folder / "pam" / "permit") << "auth required pam_permit.so\n";
        std::ofstream(folder / "pam" / "deny") << "auth required pam_deny.so\n";
    }
    Platform::PasswordCheck check(const std::string& service) const {
        return Platform::PasswordCheck({service, folder / "pam", ""});
    }

    // Asks, acting on the window once it shows.
    std::optional<HelperModel::OwnerCheck> ask(const std::string& service,
                                               const std::function<void(DeviceOwnerDialog&)>& act) {
        // The task has to be started before the wait, since it is what opens the window.
        auto asking = Platform::spawn(main, tavo_helper::askDeviceOwner(theme, main, check(service)));
        DeviceOwnerDialog* dialog = nullptr;
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            // The cast gives null both for no modal widget and for one of another kind, so the
            // wait goes on in either case.
            dialog = dynamic_cast<DeviceOwnerDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
        if (dialog) act(*dialog);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return asking.isDone(); })) << "the window did not end";
        // A result is read only from a finished task. An empty optional equals no answer, so the
        // caller's comparison fails too.
        if (!asking.isDone()) return std::nullopt;
        return asking.result();
    }
};

TEST_F(DeviceOwnerPromptTest, OnlyAPasswordPamAcceptsConfirmsTheOwner) {
    const auto confirm = [](DeviceOwnerDialog& dialog) {
        QTest::keyClicks(&dialog.passwordField()->input(), "correct horse");
        dialog.confirmButton()->click();
    };
    EXPECT_EQ(ask("permit", confirm), Owner::confirmed);
    EXPECT_EQ(ask("permit", [](DeviceOwnerDialog& dialog) { dialog.phraseButton()->click(); }), Owner::chosePhrase);

    std::string line;
    EXPECT_EQ(ask("deny",
                  [&](DeviceOwnerDialog& dialog) {
                      confirm(dialog);
                      // A wrong password does not end the window; it stays until Cancel. The
                      // banner is read once the check is over, and its text is copied out while
                      // the window is still open.
                      TestSupport::waitUntil([&] { return dialog.banner()->isVisible() && !dialog.checking(); });
                      line = dialog.banner()->text().text().toStdString();
                      dialog.cancelButton()->click();
                  }),
              Owner::refused);
    EXPECT_EQ(line, DeviceOwnerDialog::wrongPassword);

    // Where PAM knows no such service, the window says why before asking.
    line.clear();
    EXPECT_EQ(ask("tavo-helper-missing",
                  [&](DeviceOwnerDialog& dialog) {
                      EXPECT_EQ(dialog.passwordField(), nullptr);
                      line = dialog.banner()->text().text().toStdString();
                      dialog.cancelButton()->click();
                  }),
              Owner::refused);
    EXPECT_NE(line.find("tavo-helper-missing"), std::string::npos) << line;
}

TEST_F(DeviceOwnerPromptTest, TheWindowGoesWithTheTaskThatAsked) {
    auto asking = Platform::spawn(main, tavo_helper::askDeviceOwner(theme, main, check("permit")));
    ASSERT_TRUE(TestSupport::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    asking.cancel();
    // Both are waited for together, as neither has to hold at the moment cancel() returns.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return asking.isDone() && QApplication::activeModalWidget() == nullptr; }))
        << "a cancelled ask leaves no window behind";
}

}  // namespace
