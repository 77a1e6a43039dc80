// The import window on the real central model, against the stand-in core and
// the stand-in osascript: open, choose, survey, import, report.
#include "tavo_helper/Import/ImportModel.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Import/ImportView.h"
#include "tavo_helper/Views/Import/ImportWindow.h"
#include "tests/Support/Qt/OffscreenGrab.h"
#include "tests/tavo_helper/ImportBridge/Road/ImportRoad.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using Stage = ImportModel::Stage;

// Finds a visible button by its accessible name, or returns null; widgets inside a folded or
// hidden parent do not count.
QAbstractButton* buttonNamed(const QWidget& root, const std::string& name) {
    for (auto* button : root.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&root) && button->accessibleName().toStdString() == name) return button;
    return nullptr;
}

TEST(ImportWindowRoadTest, OneImportFromTheWindow) {
    TestSupport::ImportRoad road;
    road.makeModel({}, road.osascriptEnvironment());
    road.signIn();
    // Stored before the window opens, so the model finds the choice already made and does not stop
    // to ask for access to the database.
    road.defaults->set(ImportModel::withoutAccessKey, true);
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::reduced};
    Theme theme{appearance, motion};
    ImportWindow window(theme, road.model);
    window.show();
    ASSERT_TRUE(window.window());
    // Kept as a reference so its address can be compared after the second `show()`.
    auto& model = *window.model();
    auto* shown = window.window();
    // Sets one fixed size for each picture and handles events on both sides of the resize, so late
    // layout work is included.
    auto grab = [&](const std::string& name) {
        QApplication::processEvents();
        shown->resize(520, 560);
        QApplication::processEvents();
        TestSupport::saveScreenshot(TestSupport::grabWidget(*shown), "import-road-" + name);
    };

    // The survey arrives through several asynchronous steps; waiting for its value, not for a set
    // time, keeps the test independent of the machine's speed.
    ASSERT_TRUE(road.runUntil([&] { return model.survey.get().has_value(); }));
    EXPECT_EQ(shown->windowTitle().toStdString(), "import from Apple Notes");
    EXPECT_EQ(shown->findChildren<QCheckBox*>().size(), 3);
    grab("chooser");

    // Leave the empty folder out, then import.
    auto boxes = shown->findChildren<QCheckBox*>();
    // Changing the choice may start a new count, so the survey is awaited again before the
    // button's "2 notes" is read.
    boxes[2]->click();
    ASSERT_TRUE(road.runUntil([&] { return model.survey.get().has_value(); }));
    auto* import = buttonNamed(*shown, "import 2 notes");
    ASSERT_TRUE(import);
    import->click();
    // Only the done stage ends the wait, so an import that stops or is blocked fails here and not
    // at a later lookup.
    ASSERT_TRUE(road.runUntil([&] { return model.stage.get().is == Stage::Case::done; }));
    grab("report");
    EXPECT_TRUE(buttonNamed(*shown, "try the attachment again"));
    // Checked after the report is up: a finished run must have left nothing of its own behind.
    EXPECT_TRUE(road.importLeftovers().empty());

    // Opening it again shows the same window and model.
    window.show();
    // A second `show()` must not build a new model, or the finished report would be lost. "done"
    // then hides the window, and the object stays alive, as the last check still reads it.
    EXPECT_EQ(window.model(), &model);
    EXPECT_EQ(window.window(), shown);
    buttonNamed(*shown, "done")->click();
    EXPECT_FALSE(shown->isVisible());
}

}  // namespace
}  // namespace tavo_helper
