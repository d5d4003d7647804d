#pragma once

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
    // `changed` runs on the main thread with the portal's preference (none: no preference).
    explicit AppearancePortal(std::function<void(std::optional<Appearance>)> changed);

    // The portal's numbers: 1 prefers dark, 2 prefers light, anything else states no preference.
    static std::optional<Appearance> fromColorScheme(quint32 value);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void deliver(const QVariant& value);

    std::function<void(std::optional<Appearance>)> changed_;
};

}  // namespace Pravio
