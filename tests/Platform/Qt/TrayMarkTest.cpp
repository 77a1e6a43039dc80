#include "Platform/Qt/TrayMark.h"

#include <QPixmap>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace Platform {
namespace {

// The offscreen platform has no tray: the mark says it does not show, and
// tells no place, so the menu opens at the screen's top right and the
// welcome window's hint says the mark may be hidden.
TEST(TrayMark, WithoutATrayTheMarkIsNotShownAndHasNoPlace) {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::black);
    int clicks = 0;
    TrayMark mark(QIcon(pixmap), "tavo helper", [&](std::optional<QRect>) { ++clicks; });
    EXPECT_FALSE(TrayMark::available());
    EXPECT_FALSE(mark.visible());
    EXPECT_EQ(mark.geometry(), std::nullopt);
    EXPECT_EQ(clicks, 0);
}

// Linux trays open a mark's menu on the left and on the right click alike;
// the second half of a double click is no new click (it would close the menu
// the first half opened).
TEST(TrayMark, LeftRightAndMiddleClicksOpenTheMenu) {
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        bool opens;
    } cases[] = {{QSystemTrayIcon::Trigger, true},
                 {QSystemTrayIcon::Context, true},
                 {QSystemTrayIcon::MiddleClick, true},
                 {QSystemTrayIcon::DoubleClick, false},
                 {QSystemTrayIcon::Unknown, false}};
    for (const auto& c : cases)
        EXPECT_EQ(TrayMark::opensMenu(c.reason), c.opens) << c.reason;
}

}  // namespace
}  // namespace Platform
