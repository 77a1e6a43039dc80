/*
 * Checks where the drag tile is put and how long it keeps looking for the settings window. The
 * placing functions are tested on plain rectangles. The tile itself gets the permission state, the
 * settings frame and the screens through callbacks that read the fixture's fields, so a test
 * changes its surroundings by assigning a field. Time moves only through executor.advance(), which
 * makes the number of looks exact.
 */
#include "Platform/Async/ManualExecutor.h"
#include "tavo_helper/Views/Permissions/DragTile.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using namespace std::chrono_literals;
using State = PermissionState;

// One 1440 × 900 screen whose top 25 points hold the menu bar, and a second
// to its right.
const std::vector<ScreenArea> screens{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)},
                                      {QRect(1440, 0, 1280, 800), QRect(1440, 0, 1280, 800)}};
// Inside DragTileTest the member of the same name hides this size, so those tests read the size
// from the panel.
const QSize tile(260, 132);

TEST(DragTilePlace, BesideTheSettingsWindowInsideTheScreen) {
    // The gap to the settings window is 12: 100 + 600 + 12 = 712 on the right. From 800 the right
    // side would start at 1452, past the screen's 1440, so the tile goes left to 800 - 260 - 12 =
    // 528. Vertically it stays within the usable area, from 25 down to 900 - 132 = 768.
    const struct {
        const char* what;
        QRect settings;
        QPoint expected;
    } cases[] = {
        {"left half: to its right, tops level", QRect(100, 200, 600, 500), QPoint(712, 200)},
        {"against the right edge: to its left", QRect(800, 200, 640, 500), QPoint(528, 200)},
        {"under the menu bar: pushed down", QRect(100, 0, 600, 500), QPoint(712, 25)},
        {"low on the screen: pushed up", QRect(100, 850, 600, 300), QPoint(712, 900 - 132)},
        {"on the second screen", QRect(1500, 100, 500, 400), QPoint(2012, 100)},
        {"on no screen: the main one bounds it", QRect(5000, 100, 500, 400), QPoint(1440 - 260, 100)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tileBeside(c.settings, screens, tile), c.expected) << c.what;
    EXPECT_EQ(tileBeside(QRect(0, 0, 300, 300), {}, tile), std::nullopt);
    // The fallback is the main screen's bottom right corner with a margin of 24, here (1156, 744).
    // With no screens there is no place at all.
    EXPECT_EQ(tileFallback(screens, tile), QPoint(1440 - 260 - 24, 900 - 132 - 24));
    EXPECT_EQ(tileFallback({}, tile), std::nullopt);
}

class DragTileTest : public ::testing::Test {
protected:
    // The callbacks read the fields at each call, so a change made after make() is seen at the
    // tile's next look.
    DragTile& make() {
        DragTile::Surroundings s;
        s.read = [this](Permission) { return state; };
        s.settingsFrame = [this] {
            ++looks;
            return settings;
        };
        s.screens = [] { return screens; };
        tile = std::make_unique<DragTile>(executor, theme, std::move(s));
        return *tile;
    }

    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    Theme theme{appearance, motion};
    Platform::ManualExecutor executor;
    std::optional<State> state = State::notAsked;
    // Empty means that no settings window is found, which keeps the tile trying.
    std::optional<QRect> settings;
    int looks = 0;
    // Declared last and so destroyed first, while the executor, the theme and the fields its
    // callbacks read still exist.
    std::unique_ptr<DragTile> tile;
};

TEST_F(DragTileTest, RetriesTwelveTimesThenSettlesInTheCorner) {
    auto& dragTile = make();
    dragTile.show(Permission::fullDiskAccess);
    ASSERT_NE(dragTile.panel(), nullptr);
    EXPECT_EQ(dragTile.panel()->width(), 260);
    TestSupport::saveScreenshot(TestSupport::grabWidget(*dragTile.panel()), "drag-tile");
    EXPECT_EQ(looks, 1);
    executor.advance(12 * 250ms);
    EXPECT_EQ(looks, 13) << "at once, then 12 more, 0.25 s apart";
    const QSize size = dragTile.panel()->size();
    EXPECT_EQ(dragTile.panel()->pos(), QPoint(1440 - size.width() - 24, 900 - size.height() - 24));
    // Five seconds would hold 20 more tries, so an unchanged count shows that the tile has given
    // up.
    executor.advance(5s);
    EXPECT_EQ(looks, 13);

    // Found on a later try.
    looks = 0;
    // Showing again starts a new round: one look at once, two by 500 ms, and the fourth at 750 ms
    // finds the window and ends the round.
    dragTile.show(Permission::fullDiskAccess);
    executor.advance(500ms);
    settings = QRect(100, 200, 600, 500);
    executor.advance(250ms);
    EXPECT_EQ(looks, 4);
    EXPECT_EQ(dragTile.panel()->pos(), QPoint(712, 200));
    executor.advance(5s);
    EXPECT_EQ(looks, 4);
}

TEST_F(DragTileTest, AGrantClosesItAndAClosedTileStopsRetrying) {
    auto& dragTile = make();
    dragTile.show(Permission::mailAndMessages);
    // Kept to show that closing hides the panel without replacing it: the next show() has to bring
    // back this same widget.
    QWidget* panel = dragTile.panel();
    dragTile.close();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(dragTile.watch(), nullptr);
    executor.advance(5s);
    EXPECT_EQ(looks, 1) << "a pending retry does nothing once closed";

    dragTile.show(Permission::fullDiskAccess);
    EXPECT_EQ(dragTile.panel(), panel) << "the same panel";
    EXPECT_TRUE(panel->isVisible());
    // Nothing calls close() this time; the tile has to notice the grant by itself within the
    // second that follows.
    state = State::granted;
    executor.advance(1s);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(dragTile.watch(), nullptr);
}

}  // namespace
}  // namespace tavo_helper
