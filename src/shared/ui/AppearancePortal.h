#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <functional>
#include <optional>

#include "shared/ui/Theme.h"

namespace Pravio {

// The desktop portal's colour scheme (org.freedesktop.appearance color-scheme): read once,
// without blocking, then followed through the portal's SettingChanged signal. Without a session
// bus or a portal it stays silent and the theme goes by the palette.
class AppearancePortal final : public QObject {
    Q_OBJECT

public:
    // `changed` runs on the main thread with the portal's preference (none: no preference), once
    // the portal answers and at each change it announces. The theme passes the session bus.
    AppearancePortal(QDBusConnection bus, std::function<void(std::optional<Appearance>)> changed);

    // The portal's numbers: 1 prefers dark, 2 prefers light, anything else states no preference.
    static std::optional<Appearance> fromColorScheme(quint32 value);

    // Whether the first read has come back, with an answer or an error (or there is no bus).
    bool settled() const { return settled_; }

private slots:
    // SettingChanged(namespace, key, value) of the portal's Settings interface.
    void settingChanged(const QDBusMessage& message);

private:
    void deliver(const QVariant& value);

    std::function<void(std::optional<Appearance>)> changed_;
    bool settled_ = false;
};

}  // namespace Pravio
