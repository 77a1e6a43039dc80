/*
 * Turns the settings portal's D-Bus answers into the two observable values of DesktopSettings. The
 * listener subscribes to the change signal, then asks for each key once; answers and signals both
 * end in apply(), which picks the observable by key. A failed read changes neither value.
 */
#include "Platform/Qt/DesktopSettings.h"

#include "Platform/Log/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace Platform {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString reducedMotionKey = QStringLiteral("reduced-motion");

QVariant unwrapped(QVariant value) {
    // Read (the older call) wraps the value in one more variant than ReadOne.
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Takes an unsigned 32-bit number only. A text "1" or a signed 1 gives none, although toUInt()
// would have converted either.
std::optional<uint> portalNumber(const QVariant& value) {
    const QVariant plain = unwrapped(value);
    if (plain.metaType() != QMetaType::fromType<uint>()) return std::nullopt;
    return plain.toUInt();
}

}  // namespace

Appearance appearanceFromPortal(const QVariant& value) {
    // An empty optional never equals 1u, so an unreadable value falls to light without a test of
    // its own.
    return portalNumber(value) == 1u ? Appearance::dark : Appearance::light;
}

Motion motionFromPortal(const QVariant& value) { return portalNumber(value) == 1u ? Motion::reduced : Motion::full; }

// Receives the portal's answers and its change signal on the GUI thread.
class PortalSettingsListener : public QObject {
    Q_OBJECT
public:
    PortalSettingsListener(QDBusConnection bus, DesktopSettings& owner) : bus_(std::move(bus)), owner_(owner) {
        // Subscribing before the first reads leaves no gap in which a change could be missed. The
        // slot is matched by its text at run time, so its parameter types here must stay in step
        // with settingChanged.
        bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(settingChanged(QString, QString, QDBusVariant)));
        if (!bus_.isConnected()) {
            // A call on a bus that is not there never answers.
            log(LogLevel::debug, "desktop settings: no session bus; light appearance and motion on");
            return;
        }
        for (const auto& key : {colorSchemeKey, reducedMotionKey})
            read(QStringLiteral("ReadOne"), key);
    }

    // Raised for each call sent and lowered when it finishes. A retry raises it again within the
    // same handler, so other GUI-thread code does not see it dip in between.
    int pending = 0;

public slots:
    void settingChanged(const QString& space, const QString& key, const QDBusVariant& value) {
        // The signal reports changes in other namespaces too, where a key of the same name would
        // mean something else.
        if (space == appearanceNamespace) owner_.apply(key, value.variant());
    }

private:
    void read(const QString& method, const QString& key) {
        auto call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, method);
        call << appearanceNamespace << key;
        // The watcher is a child of the listener, so destroying the listener drops calls still
        // under way and their handlers cannot reach a dead owner.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        ++pending;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, key](QDBusPendingCallWatcher* w) {
            // The watcher is still emitting this signal, so it must not be deleted on the spot.
            w->deleteLater();
            --pending;
            const QDBusPendingReply<QDBusVariant> reply = *w;
            // At most two calls go out per key: the retry passes "Read", which the test for
            // "ReadOne" below no longer matches.
            if (!reply.isError()) {
                owner_.apply(key, reply.value().variant());
            } else if (method == QLatin1String("ReadOne") && reply.error().type() == QDBusError::UnknownMethod) {
                read(QStringLiteral("Read"), key);  // a portal older than ReadOne
            } else {
                // No portal, or one without this key: the defaults stand.
                log(LogLevel::debug,
                    "desktop settings: " + key.toStdString() + ": " + reply.error().message().toStdString());
            }
        });
    }

    QDBusConnection bus_;
    DesktopSettings& owner_;
};

// The listener keeps a reference to this object. It is the last member declared, so the
// observables exist before it and outlive it.
DesktopSettings::DesktopSettings(QDBusConnection bus)
    : listener_(std::make_unique<PortalSettingsListener>(std::move(bus), *this)) {}

DesktopSettings::~DesktopSettings() = default;

int DesktopSettings::pendingReads() const { return listener_->pending; }

void DesktopSettings::apply(const QString& key, const QVariant& value) {
    if (key == colorSchemeKey) appearance_.set(appearanceFromPortal(value));
    if (key == reducedMotionKey) motion_.set(motionFromPortal(value));
}

}  // namespace Platform

#include "DesktopSettings.moc"
