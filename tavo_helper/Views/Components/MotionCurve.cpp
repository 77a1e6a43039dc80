/*
 * Turns two control points, given as x1, y1, x2, y2, into a Qt easing curve ending at (1, 1).
 */
#include "tavo_helper/Views/Components/MotionCurve.h"

#include <QPointF>

namespace tavo_helper {

QEasingCurve cubicCurve(const ZorurAzaDesign::ControlPoints& points) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(points[0], points[1]), QPointF(points[2], points[3]), QPointF(1, 1));
    return curve;
}

}  // namespace tavo_helper
