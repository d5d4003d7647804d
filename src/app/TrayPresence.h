#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class QDBusServiceWatcher;

namespace Pravio {

// Whether the desktop has a tray, followed while the program runs, since a panel may start after
// it (at login) or go and come back: an XEmbed tray is an owner of a screen's manager selection
// (_NET_SYSTEM_TRAY_S<n>), whose changes XFixes reports on the toolkit's own X connection (the
// display its windows, and so its icon, are on); a StatusNotifierItem host is the
// StatusNotifierWatcher's name on the session bus with IsStatusNotifierHostRegistered, asked and
// followed asynchronously. Nothing here waits on another client of the X server or the bus. Main
// thread only.
class TrayPresence final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    TrayPresence();
    ~TrayPresence() override;

    // Whether a tray is there; none until the session bus has answered (an XEmbed tray is known
    // at once).
    std::optional<bool> present() const;

    // After present() changed.
    std::function<void()> onChange;

    // The toolkit's X events, read for the selections' changes; none is taken from it.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private slots:
    void hostRegistered();

private:
    void watchXEmbed();
    void askWatcher();
    void update(const std::function<void()>& change);

    std::uint8_t xfixesEvent_ = 0;
    std::map<std::uint32_t, bool> owned_;  // each screen's tray selection → whether it has an owner

    QDBusServiceWatcher* watcherName_ = nullptr;
    std::optional<bool> statusNotifier_;
    std::uint64_t asked_ = 0;  // the newest question to the watcher; older answers are stale
};

}  // namespace Pravio
