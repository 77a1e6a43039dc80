#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace tavo_helper {

// The helper's mark as the tray and the welcome window show it: a note with
// a folded corner and two lines, drawn in one colour (as a template image)
// at `size` logical pixels.
QPixmap menuBarMark(const QColor& color, int size, qreal devicePixelRatio = 1);

// The tray's icon: the mark at the usual tray sizes, in `color`.
QIcon menuBarMarkIcon(const QColor& color);

}  // namespace tavo_helper
