#pragma once

#include "ZorurAzaDesign/TavoMotion.h"

#include <QEasingCurve>

namespace tavo_helper {

// A cubic timing curve from (0, 0) to (1, 1) through the two control points.
QEasingCurve cubicCurve(const ZorurAzaDesign::ControlPoints& points);

}  // namespace tavo_helper
