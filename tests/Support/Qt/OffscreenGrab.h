#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>

#include <filesystem>
#include <string>

class QWidget;

namespace TestSupport {

// The widget drawn at one device pixel per logical pixel, laid out and
// polished first so its size is the one it would show at.
QImage grabWidget(QWidget& widget);

// Saves `image` as <screenshot folder>/<name>.png and gives the path. The
// folder is $TAVO_SCREENSHOT_DIR, else build/screenshots beside the test build.
std::filesystem::path saveScreenshot(const QImage& image, const std::string& name);

// The colour of one pixel, opaque channels only.
QColor pixelAt(const QImage& image, QPoint point);

// True when every channel of `a` is within `tolerance` of `b`'s.
bool closeColor(const QColor& a, const QColor& b, int tolerance = 2);

}  // namespace TestSupport
