#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Qt/Appearance.h"

#include <QDBusConnection>

#include <memory>

class QVariant;

namespace Platform {

// The portal's "color-scheme": 1 asks for dark; 0 (no preference), 2 (light)
// and anything unreadable give light. Nested D-Bus variants are unwrapped.
Appearance appearanceFromPortal(const QVariant& value);
// The portal's "reduced-motion": 1 reduces motion; anything else keeps it.
Motion motionFromPortal(const QVariant& value);

class PortalSettingsListener;

// The desktop's dark or light appearance and its Reduce Motion setting, read
// from the settings portal (namespace org.freedesktop.appearance) and kept
// up to date while the app runs. Light and full motion until the portal
// answers, and for good where none does. GUI thread only.
class DesktopSettings {
public:
    explicit DesktopSettings(QDBusConnection bus);
    ~DesktopSettings();
    DesktopSettings(const DesktopSettings&) = delete;
    DesktopSettings& operator=(const DesktopSettings&) = delete;

    Observable<Appearance>& appearance() { return appearance_; }
    Observable<Motion>& motion() { return motion_; }
    // Reads still waiting for the portal's answer (0 once it answered or failed).
    int pendingReads() const;

private:
    friend class PortalSettingsListener;
    void apply(const QString& key, const QVariant& value);

    Observable<Appearance> appearance_{Appearance::light};
    Observable<Motion> motion_{Motion::full};
    std::unique_ptr<PortalSettingsListener> listener_;
};

}  // namespace Platform
