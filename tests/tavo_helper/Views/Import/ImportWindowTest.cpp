// The import window as the app opens it: the holder's own window around the
// view, on the central model.
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "tavo_helper/Import/ImportModel.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Import/ImportWindow.h"
#include "tests/Support/Qt/LayoutFaults.h"
#include "tests/Support/Qt/OffscreenGrab.h"
#include "tests/Support/TemporaryFolder.h"

#include <QApplication>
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
    Platform::ManualExecutor executor;
    TestSupport::TemporaryFolder folder("import-window");
    auto defaults = std::make_shared<Platform::MemoryDefaults>();
    HelperModel::Surroundings made;
    made.defaults = defaults;
    made.support = folder.path() / "Notes Helper";
    made.environment = {{ImportBridge::osascriptVariable, (folder.path() / "no-osascript").string()}};
    made.keychain = std::make_shared<Platform::MemoryKeychain>();
    made.legs = ZorurAza::TranscriptionChain::Legs{};
    made.quit = [] {};
    auto helper = HelperModel::make(executor, std::move(made));
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::reduced};
    Theme theme{appearance, motion};
    {
        ImportWindow window(theme, helper);
        window.show();
        executor.runReady();
        QApplication::processEvents();
        ASSERT_EQ(window.model()->stage.get(), Stage::noAppleNotes());
        QWidget& shown = *window.window();
        TestSupport::saveScreenshot(TestSupport::grabWidget(shown), "import-window-no-apple-notes");
        EXPECT_LT(shown.height(), 200) << "no tall empty band under one sentence";
        for (const auto& fault : TestSupport::layoutFaults(shown))
            ADD_FAILURE() << fault;
    }
    helper.reset();
    executor.runReady();
}

}  // namespace
}  // namespace tavo_helper
