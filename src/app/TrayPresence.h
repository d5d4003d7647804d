#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QSocketNotifier;

namespace Pravio {

namespace X11 {
class X11Connection;
}

// Whether the desktop has a tray, followed while the program runs, since a panel may start after
// it (at login) or go and come back: an XEmbed tray is an owner of the screen's manager selection
// (_NET_SYSTEM_TRAY_S<n>), watched through XFixes on an X connection of its own whose socket the
// main loop reads; a StatusNotifierItem host is the StatusNotifierWatcher's name on the session bus
// with IsStatusNotifierHostRegistered, asked and followed asynchronously. Nothing here waits on
// another program. Main thread only.
class TrayPresence final : public QObject {
    Q_OBJECT

public:
    TrayPresence();
    ~TrayPresence() override;

    // Whether a tray is there; none until the session bus has answered (an XEmbed tray is known
    // at once).
    std::optional<bool> present() const;

    // After present() changed.
    std::function<void()> onChange;

private slots:
    void hostRegistered();

private:
    void watchXEmbed();
    void readX();
    void askWatcher();
    void update(const std::function<void()>& change);

    std::unique_ptr<X11::X11Connection> x_;
    std::unique_ptr<QSocketNotifier> xReadable_;
    std::uint8_t xfixesEvent_ = 0;
    std::uint32_t selection_ = 0;
    bool xembed_ = false;

    QDBusServiceWatcher* watcherName_ = nullptr;
    std::optional<bool> statusNotifier_;
    std::uint64_t asked_ = 0;  // the newest question to the watcher; older answers are stale
};

}  // namespace Pravio
