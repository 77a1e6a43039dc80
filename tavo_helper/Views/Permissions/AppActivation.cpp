/*
 * Turns Qt's application state signal into a subscription that calls its listener at each change
 * to active. The connection ends through a shared_ptr deleter, which runs even though the pointer
 * held is null.
 */
#include "tavo_helper/Views/Permissions/AppActivation.h"

#include <QGuiApplication>

#include <memory>

namespace tavo_helper {

ActivationSource appActivation() {
    return [](std::function<void()> listener) {
        auto connection = std::make_shared<QMetaObject::Connection>(QObject::connect(
            qApp, &QGuiApplication::applicationStateChanged, qApp, [listener](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) listener();
            }));
        // The subscription's end disconnects.
        return Platform::Subscription(
            std::shared_ptr<void>(nullptr, [connection](void*) { QObject::disconnect(*connection); }));
    };
}

}  // namespace tavo_helper
