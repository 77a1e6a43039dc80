/*
 * Works out a window's height from its content and centres a window on the primary screen.
 */
#include "tavo_helper/Views/Components/WindowFit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tavo_helper {

int fittedHeight(const QWidget& content, int width, int least, int most) {
    // Brings pending layout changes into the sizes read next.
    if (auto* layout = content.layout()) layout->activate();
    const int needed = content.hasHeightForWidth() ? content.heightForWidth(width) : content.sizeHint().height();
    // std::clamp needs ordered bounds: with least 300 and most 200, the upper bound becomes 300.
    return std::clamp(needed, least, std::max(least, most));
}

void centerOnScreen(QWidget& window) {
    const auto* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    auto frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace tavo_helper
