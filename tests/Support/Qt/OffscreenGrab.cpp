/*
 * Renders widgets into in-memory images, writes images out as PNG files and compares single
 * colours within a tolerance. The functions share no state.
 */
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QPainter>
#include <QWidget>

#include <cstdlib>
#include <stdexcept>

namespace TestSupport {

QImage grabWidget(QWidget& widget) {
    widget.ensurePolished();
    // A widget that was never created, or has an empty size, takes its hinted size here; a created
    // widget with a real size keeps it.
    if (!widget.testAttribute(Qt::WA_WState_Created) || widget.size().isEmpty()) widget.adjustSize();
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1);
    // A new QImage holds uninitialised memory, so pixels the widget leaves unpainted would
    // otherwise be random.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

std::filesystem::path saveScreenshot(const QImage& image, const std::string& name) {
    const char* chosen = std::getenv("TAVO_SCREENSHOT_DIR");
    const std::filesystem::path folder = chosen && *chosen
                                             ? std::filesystem::path(chosen)
                                             : std::filesystem::path(TAVO_BINARY_DIR) / ".." / "screenshots";
    std::filesystem::create_directories(folder);
    const auto path = (folder / (name + ".png")).lexically_normal();
    // QImage reports a failed save only through its return value.
    if (!image.save(QString::fromStdString(path.string()), "PNG"))
        throw std::runtime_error("could not save the screenshot " + path.string());
    return path;
}

QColor pixelAt(const QImage& image, QPoint point) { return QColor(image.pixel(point)).toRgb(); }

bool closeColor(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace TestSupport
