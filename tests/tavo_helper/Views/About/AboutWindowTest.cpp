/*
 * Checks the text that names a build and the small window that shows it. `aboutVersionLine` picks
 * the line from version, build number and source revision, and `AboutWindow` receives such a line
 * ready made, so the two are tested apart. The window exists only after the first `show()`, and
 * the tests ask for its widgets after that. Showing and closing are then followed on that one
 * window, by button and by key.
 */
#include "tavo_helper/Views/About/AboutWindow.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

TEST(AboutVersionLine, ShowsTheDisplayVersionWhenThereIsOne) {
    EXPECT_EQ(aboutVersionLine(std::string("1.4"), 212), "version 1.4 (212)");
    EXPECT_EQ(aboutVersionLine(std::nullopt, 7), "build 7");
    // An empty version string counts as no version, so the build number is used alone.
    EXPECT_EQ(aboutVersionLine(std::string(), 7), "build 7");
}

TEST(AboutVersionLine, ABuildGivenNoNumberIsNamedByItsSourceRevision) {
    // Build number 0 means none was given; only then does the revision take its place.
    EXPECT_EQ(aboutVersionLine(std::nullopt, 0, "5d4152d0c1"), "build 5d4152d0c1");
    EXPECT_EQ(aboutVersionLine(std::nullopt, 0, "5d4152d0c1-dirty"), "build 5d4152d0c1-dirty");
    EXPECT_EQ(aboutVersionLine(std::nullopt, 0, ""), "") << "nothing to name: no line";
    // This build's own: never the number nobody gave it.
    EXPECT_NE(aboutVersionLine(std::nullopt, 0), "build 0");
}

// The theme is built from the two observables, so they must be declared before it. A test can then
// change the look by setting `appearance` while the window is open.
class AboutWindowTest : public ::testing::Test {
protected:
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::reduced};
    Theme theme{appearance, motion};
};

TEST_F(AboutWindowTest, WithoutAVersionLineItShowsNone) {
    AboutWindow about(theme, "");
    about.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return about.window()->isVisible(); }));
    EXPECT_FALSE(about.versionText()->isVisible());
    about.close();
}

TEST_F(AboutWindowTest, ShowsTheNameAndVersionAtItsContentsSizeAndCloses) {
    AboutWindow about(theme, "version 1.4 (212)");
    EXPECT_EQ(about.window(), nullptr) << "made on the first show";
    about.show();
    // Taken after the first show, since there is no window to refer to earlier. It is used again
    // after each close below, so closing must hide the window and not delete it.
    QWidget& window = *about.window();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.isVisible() && window.windowOpacity() == 1.0; }));
    EXPECT_EQ(window.windowTitle(), "about tavo helper");
    EXPECT_EQ(about.versionText()->text(), "version 1.4 (212)");
    EXPECT_FALSE(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // As large as its content and no larger, and never resized by hand.
    window.layout()->activate();
    EXPECT_EQ(window.size(), window.sizeHint());
    // Equal limits are what keep the window from being resized by hand.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_LT(window.height(), 260) << "a small box";
    for (auto look : {Platform::Appearance::light, Platform::Appearance::dark}) {
        appearance.set(look);
        TestSupport::saveScreenshot(TestSupport::grabWidget(window),
                                    look == Platform::Appearance::dark ? "about-dark" : "about-light");
    }

    // Shown again while shown: the same window, still shown.
    about.show();
    EXPECT_EQ(about.window(), &window);
    about.closeButton()->click();
    EXPECT_FALSE(window.isVisible());

    // Escape closes it too.
    about.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.isVisible(); }));
    // Keys go to the widget with the focus, as they would from a keyboard; without one the window
    // takes the key itself.
    QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace tavo_helper
