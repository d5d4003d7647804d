/*
 * Runs a portal client against a fake settings service on a throwaway session bus and checks which
 * appearances it reports. Service and client hold separately named connections to the same daemon,
 * so reads and signals really cross the bus. Reported values gather in a vector that the first
 * test waits on, because replies and signals arrive through the event loop. The object and the
 * service name must be registered before the client is built, so that its first read finds them.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <optional>
#include <vector>

#include "UiTestApplication.h"
#include "shared/ui/AppearancePortal.h"

namespace Pravio {
namespace {

// A desktop portal's Settings interface as a desktop would offer it: Read answers the colour
// scheme wrapped in the extra variant the real portal adds.
class FakeSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    quint32 scheme = 1;

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group != "org.freedesktop.appearance" || key != "color-scheme") {
            // An unknown group or key gets an empty string in the same double wrapping, so the
            // reply keeps its shape but carries no number.
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

// A private session bus for the test, so the desktop's own portal (if any) plays no part.
class PrivateBus {
public:
    PrivateBus() {
        // The daemon stays in the foreground, so it is the process that terminate() reaches, and
        // it writes its address to standard output.
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        // If the daemon does not start or prints nothing in time, address_ stays empty and ok()
        // tells the test to stop.
        if (daemon_.waitForStarted() && waitFor([&] { return daemon_.canReadLine(); })) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    // Qt keeps the connection in a process-wide table under this name and returns the existing one
    // for a name already in use, so each test uses distinct names and disconnects them at its end.
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address_, name);
    }
    bool ok() const { return !address_.isEmpty(); }

private:
    QProcess daemon_;
    QString address_;
};

class AppearancePortalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureTestApplication(); }
};

void announce(QDBusConnection& bus, const QString& group, const QString& key, quint32 scheme) {
    auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.Settings", "SettingChanged");
    // The signal wraps the number in one variant, while Read answers with two.
    signal << group << key << QVariant::fromValue(QDBusVariant(scheme));
    bus.send(signal);
}

TEST_F(AppearancePortalTest, ReadsTheSchemeThenFollowsItsChanges) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    auto service = bus.connect("portal-service");
    FakeSettings settings;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/portal/desktop", &settings,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.portal.Desktop"));

    std::vector<std::optional<Appearance>> seen;
    AppearancePortal portal(bus.connect("portal-client"),
                            [&](std::optional<Appearance> a) { seen.push_back(a); });
    ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0], Appearance::dark);

    // Another setting changing says nothing about the appearance.
    announce(service, "org.freedesktop.appearance", "accent-color", 2);
    announce(service, "org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1], Appearance::light);

    // Scheme 0 still makes a call, but with an empty optional.
    announce(service, "org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2], std::nullopt);
    QDBusConnection::disconnectFromBus("portal-client");
    QDBusConnection::disconnectFromBus("portal-service");
}

TEST_F(AppearancePortalTest, NoPortalOnTheBusStaysSilent) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    std::vector<std::optional<Appearance>> seen;
    {
        AppearancePortal portal(bus.connect("lonely-client"),
                                [&](std::optional<Appearance> a) { seen.push_back(a); });
        // The vector is empty from the start, so silence counts only once the portal has settled.
        ASSERT_TRUE(waitFor([&] { return portal.settled(); }));
    }
    EXPECT_TRUE(seen.empty());
    QDBusConnection::disconnectFromBus("lonely-client");
}

}  // namespace
}  // namespace Pravio

#include "AppearancePortalTests.moc"
