#include "Platform/Qt/TrayMark.h"

#include <QPixmap>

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

}  // namespace
}  // namespace Platform
