/*
 * Runs the desktop settings against fake portals on the session bus and checks how the portal's
 * values become an appearance and a motion. A test puts a fake object on the bus first, then
 * builds the settings on a second connection, because the settings start reading at once. Answers
 * come back asynchronously, so a test waits until no read is pending before it looks at a result.
 * Where a value is missing, of the wrong type or cannot be asked for, light and full motion are
 * expected.
 */
#include "Platform/Qt/DesktopSettings.h"
#include "tests/Support/Qt/EventWait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <gtest/gtest.h>

#include <map>

using namespace Platform;
using TestSupport::waitUntil;

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");

// Adds one D-Bus variant layer, so nested calls build the deeper wrapping that some portals send.
QVariant wrapped(const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); }

// A settings portal that answers ReadOne from a table.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::map<QString, QVariant> values;

public slots:
    // Qt fills in the trailing message parameter itself; callers on the bus see a method with two
    // string arguments.
    QDBusVariant ReadOne(const QString& space, const QString& key, const QDBusMessage& message) const {
        const auto found = values.find(key);
        if (space != appearanceNamespace || found == values.end()) {
            message.setDelayedReply(true);  // the error below is the only reply
            QDBusConnection::sessionBus().send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), "no such key"));
            return {};
        }
        return QDBusVariant(found->second);
    }
};

// An older portal: only Read, whose answer is a variant inside a variant.
class OlderPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::map<QString, QVariant> values;

public slots:
    // With no ReadOne slot here, a call to it gets an unknown-method error, and that error is what
    // must lead the settings to Read.
    QDBusVariant Read(const QString&, const QString& key) { return QDBusVariant(wrapped(values[key])); }
};

// Plays the portal on the test's session bus while it lives; the settings
// under test use a connection of their own, as the app would.
class PortalOnBus {
public:
    // The object is registered before the name, so whoever finds the service on the bus also finds
    // its object. The portal is held by the bus without ownership and must outlive this guard,
    // which is why tests declare it first.
    explicit PortalOnBus(QObject& portal) {
        auto bus = QDBusConnection::sessionBus();
        EXPECT_TRUE(bus.registerObject(path, &portal, QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus.registerService(service));
    }
    ~PortalOnBus() {
        auto bus = QDBusConnection::sessionBus();
        // Giving the name back lets the next test claim it, or run with no portal at all.
        bus.unregisterService(service);
        bus.unregisterObject(path);
    }
    // Only the signal is sent; the fake's table keeps its old values. A client that answered the
    // signal by reading again would get the old value, so the new one has to come from the signal.
    void change(const QString& key, const QVariant& value) {
        auto signal = QDBusMessage::createSignal(path, interface, QStringLiteral("SettingChanged"));
        signal << appearanceNamespace << key << wrapped(value);
        EXPECT_TRUE(QDBusConnection::sessionBus().send(signal));
    }
};

// Qt returns the open connection when the name is already in use, so the tests share one client
// connection, apart from the one the fakes answer on.
QDBusConnection clientBus() { return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "settings-client"); }

}  // namespace

TEST(DesktopSettings, ParsesThePortalsValues) {
    struct Case {
        QVariant value;
        Appearance appearance;
        Motion motion;
    };
    // Each value goes through both parsers: an unsigned 1 gives dark and reduced, while 0 and 2
    // give light and full. Extra variant layers are peeled off first, so a 1 wrapped twice still
    // counts. A signed 1 does not, since the type must match too.
    const Case cases[] = {
        {QVariant::fromValue(1u), Appearance::dark, Motion::reduced},
        {QVariant::fromValue(0u), Appearance::light, Motion::full},
        {QVariant::fromValue(2u), Appearance::light, Motion::full},
        {wrapped(wrapped(QVariant::fromValue(1u))), Appearance::dark, Motion::reduced},
        // A wrong type is not read as a number.
        {QVariant::fromValue(QStringLiteral("1")), Appearance::light, Motion::full},
        {QVariant::fromValue(1), Appearance::light, Motion::full},
        {QVariant(), Appearance::light, Motion::full},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appearanceFromPortal(c.value), c.appearance) << c.value.typeName();
        EXPECT_EQ(motionFromPortal(c.value), c.motion) << c.value.typeName();
    }
}

TEST(DesktopSettings, LightAndFullMotionWhereNoPortalAnswers) {
    DesktopSettings settings(clientBus());
    // The failed calls must also count as finished, or this wait would run out.
    ASSERT_TRUE(waitUntil([&] { return settings.pendingReads() == 0; }));
    EXPECT_EQ(settings.appearance().get(), Appearance::light);
    EXPECT_EQ(settings.motion().get(), Motion::full);
}

TEST(DesktopSettings, LightAndFullMotionWithoutASessionBus) {
    // A name that was never connected gives a connection object whose calls fail, which stands for
    // a desktop without a bus.
    DesktopSettings settings(QDBusConnection(QStringLiteral("not-connected")));
    ASSERT_TRUE(waitUntil([&] { return settings.pendingReads() == 0; }));
    EXPECT_EQ(settings.appearance().get(), Appearance::light);
    EXPECT_EQ(settings.motion().get(), Motion::full);
}

TEST(DesktopSettings, ReadsThePortalAndFollowsItsChanges) {
    FakePortal portal;
    portal.values = {{"color-scheme", QVariant::fromValue(1u)}, {"reduced-motion", QVariant::fromValue(1u)}};
    PortalOnBus onBus(portal);
    DesktopSettings settings(clientBus());
    std::vector<Appearance> seen;
    auto subscription = settings.appearance().subscribe([&](Appearance a) { seen.push_back(a); });
    ASSERT_TRUE(waitUntil([&] { return settings.pendingReads() == 0; }));
    EXPECT_EQ(settings.appearance().get(), Appearance::dark);
    EXPECT_EQ(settings.motion().get(), Motion::reduced);

    onBus.change("color-scheme", QVariant::fromValue(2u));
    onBus.change("reduced-motion", QVariant::fromValue(0u));
    // Motion was changed second, and signals from one sender arrive in order, so once it has
    // changed the appearance has too.
    ASSERT_TRUE(waitUntil([&] { return settings.motion().get() == Motion::full; }));
    EXPECT_EQ(settings.appearance().get(), Appearance::light);
    // The light default held at subscribing is not reported: dark comes from the first read, light
    // from the signal.
    EXPECT_EQ(seen, (std::vector<Appearance>{Appearance::dark, Appearance::light}));
}

TEST(DesktopSettings, FallsBackToReadOnAnOlderPortal) {
    OlderPortal portal;
    portal.values = {{"color-scheme", QVariant::fromValue(1u)}, {"reduced-motion", QVariant::fromValue(0u)}};
    PortalOnBus onBus(portal);
    DesktopSettings settings(clientBus());
    ASSERT_TRUE(waitUntil([&] { return settings.appearance().get() == Appearance::dark; }));
    EXPECT_TRUE(waitUntil([&] { return settings.pendingReads() == 0; }));
    // Full motion is the default as well as the meaning of 0, so it is the dark appearance above
    // that proves Read was used.
    EXPECT_EQ(settings.motion().get(), Motion::full);
}

TEST(DesktopSettings, KeepsTheDefaultsForAKeyThePortalLacks) {
    FakePortal portal;
    // With reduced-motion left out, ReadOne answers that key with an error, which must not spoil
    // the other key's value.
    portal.values = {{"color-scheme", QVariant::fromValue(1u)}};
    PortalOnBus onBus(portal);
    DesktopSettings settings(clientBus());
    ASSERT_TRUE(waitUntil([&] { return settings.pendingReads() == 0; }));
    EXPECT_EQ(settings.appearance().get(), Appearance::dark);
    EXPECT_EQ(settings.motion().get(), Motion::full);
}

#include "DesktopSettingsTest.moc"
