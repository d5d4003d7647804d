/*
 * Follows the desktop's colour scheme over D-Bus. The constructor subscribes to the change signal
 * and sends one asynchronous read; the reply and later signals both end in deliver, which unwraps
 * the value and hands an appearance, or none, to the callback. With no bus connected it does
 * neither and is settled at once.
 */
#include "shared/ui/AppearancePortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Pravio {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read wraps the value in one more variant than SettingChanged does; unwrap whatever comes.
QVariant unwrapped(QVariant value) {
    // The limit of four ends the loop however deeply a sender nests its value; a value with no
    // wrapper passes through unchanged.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    return value;
}

}  // namespace

AppearancePortal::AppearancePortal(QDBusConnection bus,
                                   std::function<void(std::optional<Appearance>)> changed)
    : changed_(std::move(changed)) {
    if (!bus.isConnected()) {
        settled_ = true;
        return;
    }
    // Subscribed before the read is sent, so that a change made while the read is under way is not
    // missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    auto message =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    message << appearanceGroup << colorSchemeKey;
    // Asynchronous: a portal that is slow to start must not hold up the first window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QVariant> reply = *call;
        // Set for an error or a time-out too, and before deliver, so that the callback run from
        // here finds settled() true.
        settled_ = true;
        if (!reply.isError()) {
            deliver(reply.value());
        }
        call->deleteLater();
    });
}

std::optional<Appearance> AppearancePortal::fromColorScheme(quint32 value) {
    switch (value) {
        case 1:
            return Appearance::dark;
        case 2:
            return Appearance::light;
        default:
            return std::nullopt;
    }
}

void AppearancePortal::settingChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    // The portal sends this signal for its other settings as well, so both the group and the key
    // must match.
    if (arguments.size() == 3 && arguments[0].toString() == appearanceGroup &&
        arguments[1].toString() == colorSchemeKey) {
        deliver(arguments[2]);
    }
}

void AppearancePortal::deliver(const QVariant& value) {
    const auto inner = unwrapped(value);
    bool ok = false;
    const auto scheme = inner.toUInt(&ok);
    // A value that does not convert to a number counts as no preference, not as an error.
    changed_(ok ? fromColorScheme(scheme) : std::nullopt);
}

}  // namespace Pravio
