#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host/control/DisplayPower.h"
#include "host/x11/X11Connection.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace Pravio::X11 {

// The desktop's power services on an X session:
// - the display hold suspends the X screen saver and DPMS timers (MIT-SCREEN-SAVER) and, where the
//   session runs one, asks the org.freedesktop.ScreenSaver service for an idle inhibition;
// - user activity resets the X screen saver, forces DPMS on and tells the session's screen saver;
// - the screen is locked when the session's screen saver is active, or else when logind says so
//   (LockedHint of this session).
// On a bare X server (Xvfb) the display never sleeps and is never locked. D-Bus calls wait at most
// half a second, so they are made where waiting is allowed (DisplayWake asks on the global queue),
// one at a time.
class X11DisplayPower final : public DisplayPower {
public:
    // The X part is optional: without a display only the D-Bus services are used.
    static std::shared_ptr<X11DisplayPower> open(const char* display = nullptr);
    ~X11DisplayPower() override;

    int holdDisplay(std::string_view reason) override;
    void releaseDisplay() override;
    bool isScreenLocked() override;
    int declareUserActivity(std::string_view name) override;

    // A session value as the lock test reads it: a boolean answers itself, an integer answers
    // whether it is non-zero, anything else (or nothing) answers false.
    static bool lockedFrom(GVariant* value);

private:
    explicit X11DisplayPower(std::unique_ptr<X11Connection> connection);
    GDBusConnection* sessionBus();
    GDBusConnection* systemBus();
    bool screenSaverSuspendable() const;

    struct BusDeleter {
        void operator()(GDBusConnection* connection) const;
    };

    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<GDBusConnection, BusDeleter> session_;
    std::unique_ptr<GDBusConnection, BusDeleter> system_;
    bool sessionTried_ = false;
    bool systemTried_ = false;
    bool suspended_ = false;
    std::optional<std::uint32_t> inhibitCookie_;
};

}  // namespace Pravio::X11
