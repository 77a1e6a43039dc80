/*
 * Paints the mark with pen strokes at the asked size, and gathers five such pictures into one
 * icon, from which Qt takes the one that suits the tray.
 */
#include "tavo_helper/Views/Menu/MenuBarMark.h"

#include <QPainter>
#include <QPainterPath>

namespace tavo_helper {

QPixmap menuBarMark(const QColor& color, int size, qreal devicePixelRatio) {
    // Physical pixels: size 18 at ratio 2 gives a 36 by 36 pixmap, which still counts as 18 wide
    // for the painter.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 24 the scale is 4/3, so the 1.5 pen comes out 2 pixels wide.
    painter.scale(size / 18.0, size / 18.0);
    // Drawn on an 18-point grid: the note, its folded corner, two lines.
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath note;
    note.moveTo(3.5, 2.5);
    note.lineTo(11, 2.5);
    note.lineTo(14.5, 6);
    note.lineTo(14.5, 15.5);
    note.lineTo(3.5, 15.5);
    note.closeSubpath();
    painter.drawPath(note);
    painter.drawPolyline(QPolygonF({QPointF(11, 2.5), QPointF(11, 6), QPointF(14.5, 6)}));
    painter.drawLine(QPointF(6, 9.5), QPointF(12, 9.5));
    painter.drawLine(QPointF(6, 12.5), QPointF(10, 12.5));
    return pixmap;
}

QIcon menuBarMarkIcon(const QColor& color) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48})
        icon.addPixmap(menuBarMark(color, size));
    return icon;
}

}  // namespace tavo_helper
