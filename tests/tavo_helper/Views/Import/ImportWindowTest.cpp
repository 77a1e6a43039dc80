// The import window as the app opens it: the holder's own window around the
// view, on the central model.
#include "tavo_helper/Import/ImportModel.h"
#include "tavo_helper/Views/Import/ImportWindow.h"
#include "tests/Support/Model/HelperModelHarness.h"
#include "tests/Support/Qt/LayoutFaults.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using Stage = ImportModel::Stage;

// Opened where there is no Apple Notes (no osascript, no database), the
// window is as tall as its one sentence and its button: the chooser's
// height, which the window had while it was being shown, goes with the
// screen that needed it.
TEST(ImportWindowTest, WithoutAppleNotesTheWindowFitsItsSentence) {
    TestSupport::HelperModelHarness central("import-window");
    central.environment = {{ImportBridge::osascriptVariable, (central.folder / "no-osascript").string()}};
    central.makeModel(TestSupport::HelperModelHarness::Json::object());
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::reduced};
    Theme theme{appearance, motion};
    ImportWindow window(theme, central.model);
    window.show();
    central.executor.runReady();
    QApplication::processEvents();
    ASSERT_EQ(window.model()->stage.get(), Stage::noAppleNotes());
    QWidget& shown = *window.window();
    TestSupport::saveScreenshot(TestSupport::grabWidget(shown), "import-window-no-apple-notes");
    EXPECT_LT(shown.height(), 200) << "no tall empty band under one sentence";
    for (const auto& fault : TestSupport::layoutFaults(shown))
        ADD_FAILURE() << fault;

    // Esc closes it, wherever the keyboard is in it, as it closes the other
    // windows; shown again it is the same window.
    auto* close = shown.findChild<QAbstractButton*>();
    ASSERT_TRUE(close);
    shown.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    close->setFocus(Qt::TabFocusReason);
    TestSupport::saveScreenshot(TestSupport::grabWidget(shown), "import-window-close-focused");
    QTest::keyClick(close, Qt::Key_Escape);
    EXPECT_FALSE(shown.isVisible());
    window.show();
    EXPECT_EQ(window.window(), &shown);
    EXPECT_TRUE(shown.isVisible());
}

}  // namespace
}  // namespace tavo_helper
