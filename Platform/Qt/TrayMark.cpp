/*
 * Wraps a Qt tray icon so that the activations counted as clicks reach one callback. Each
 * activation is filtered by opensMenu(), and the mark's place is asked for at that moment, as it
 * may have moved since.
 */
#include "Platform/Qt/TrayMark.h"

#include <QSystemTrayIcon>

namespace Platform {

TrayMark::TrayMark(const QIcon& icon, const QString& toolTip, std::function<void(std::optional<QRect> mark)> clicked)
    : icon_(std::make_unique<QSystemTrayIcon>(icon)) {
    icon_->setToolTip(toolTip);
    // Capturing this is sound because the connection ends with icon_, which this object owns, and
    // the object can be neither copied nor moved.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [this, clicked = std::move(clicked)](QSystemTrayIcon::ActivationReason reason) {
                         if (!opensMenu(reason) || !clicked) return;
                         clicked(geometry());
                     });
    icon_->show();
}

TrayMark::~TrayMark() = default;

bool TrayMark::opensMenu(int activationReason) {
    switch (static_cast<QSystemTrayIcon::ActivationReason>(activationReason)) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::Context:
        case QSystemTrayIcon::MiddleClick:
            return true;
        case QSystemTrayIcon::DoubleClick:  // its first click already opened the menu
        case QSystemTrayIcon::Unknown:
            return false;
    }
    // Reached by an int that matches no enumerator.
    return false;
}

bool TrayMark::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayMark::visible() const { return available() && icon_->isVisible(); }

std::optional<QRect> TrayMark::geometry() const {
    const QRect place = icon_->geometry();
    // An empty rectangle stands for a place the tray does not tell.
    if (place.isEmpty()) return std::nullopt;
    return place;
}

void TrayMark::setIcon(const QIcon& icon) { icon_->setIcon(icon); }

}  // namespace Platform
