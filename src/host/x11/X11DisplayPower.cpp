/*
 * Keeps a display awake, wakes it and tests for a locked screen, using two independent routes:
 * requests on an X connection and synchronous D-Bus calls. Both buses are connected on first use
 * and kept, and calls to them go through one helper that turns a missing bus or a failed call into
 * an empty reply plus a code. Holding sets the suspended flag and the inhibition cookie;
 * releasing, or destruction, undoes whichever of them is set. Holding and user activity return 0
 * when either route worked, and otherwise the D-Bus error code.
 */
#include "host/x11/X11DisplayPower.h"

#include <gio/gio.h>
#include <unistd.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <string>

#include "host/base/GLibHandles.h"
#include "shared/base/BlockingCall.h"

namespace Pravio::X11 {
namespace {

// Applies to each call, not to a whole operation: isScreenLocked can make three calls in a row, so
// it may wait 1500 ms plus the time to connect.
constexpr int busTimeoutMs = 500;
constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";

struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// One synchronous call; none on any failure. `code` gets the D-Bus error's code when there is one.
Variant call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
             const char* method, GVariant* parameters, const char* replyType, int* code = nullptr) {
    // A D-Bus call consumes a floating parameter variant. With no bus nothing would, so it is sunk
    // and released here to keep callers free of that case.
    if (!bus) {
        if (parameters) {
            g_variant_unref(g_variant_ref_sink(parameters));
        }
        if (code) {
            *code = -1;
        }
        return nullptr;
    }
    PRAVIO_BLOCKING_CALL("a synchronous D-Bus call");
    GError* raw = nullptr;
    // Without auto-start, a session that doesn't run the service answers with an error instead of
    // having it launched by our question.
    Variant reply(g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                              replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, busTimeoutMs, nullptr, &raw));
    GErrorHandle error(raw);
    // An error whose own code is 0 is reported as -1, so that 0 means success and nothing else.
    if (code) {
        *code = reply ? 0 : (error && error->code ? error->code : -1);
    }
    return reply;
}

GDBusConnection* connectTo(GBusType type) {
    PRAVIO_BLOCKING_CALL("connecting to a D-Bus bus");
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &raw);
    GErrorHandle error(raw);
    if (!address) {
        return nullptr;
    }
    // GLib requires the error pointer to be null on entry to a call.
    raw = nullptr;
    // A connection of our own rather than the process-wide one, so closing it is ours to decide.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    error.reset(raw);
    g_free(address);
    if (bus) {
        // With exit-on-close set, GDBus ends the process when the bus goes away; losing the bus
        // should only make later calls fail.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    return bus;
}

}  // namespace

void X11DisplayPower::BusDeleter::operator()(GDBusConnection* connection) const {
    // Closed on the connection's own worker: whoever lets go of the power last never waits.
    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    // The close in progress holds its own reference, so ours can be dropped at once.
    g_object_unref(connection);
}

std::shared_ptr<X11DisplayPower> X11DisplayPower::open(const char* display) {
    return std::shared_ptr<X11DisplayPower>(new X11DisplayPower(X11Connection::open(display)));
}

X11DisplayPower::X11DisplayPower(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11DisplayPower::~X11DisplayPower() {
    // Covers an owner that goes without calling releaseDisplay, which clears both members and so
    // leaves nothing to do here.
    if (suspended_ && connection_) {
        xcb_screensaver_suspend(connection_->get(), 0);
        connection_->flush();
    }
    // Sent without waiting for the answer; the service drops our inhibition with the connection
    // in any case.
    if (inhibitCookie_ && session_) {
        g_dbus_connection_call(session_.get(), screenSaverName, screenSaverPath, screenSaverName, "UnInhibit",
                               g_variant_new("(u)", *inhibitCookie_), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, busTimeoutMs, nullptr, nullptr, nullptr);
    }
}

GDBusConnection* X11DisplayPower::sessionBus() {
    // The flag is set before the attempt, so a failed connection is remembered too: later calls
    // get null at once instead of waiting for another try.
    if (!sessionTried_) {
        sessionTried_ = true;
        session_.reset(connectTo(G_BUS_TYPE_SESSION));
    }
    return session_.get();
}

GDBusConnection* X11DisplayPower::systemBus() {
    if (!systemTried_) {
        systemTried_ = true;
        system_.reset(connectTo(G_BUS_TYPE_SYSTEM));
    }
    return system_.get();
}

bool X11DisplayPower::screenSaverSuspendable() const {
    if (!connection_ || !connection_->hasExtension(&xcb_screensaver_id)) {
        return false;
    }
    // Asks with 1.1 as the client's version and judges by the server's answer: 1.0 is refused, 1.1
    // and 2.0 are accepted, and no reply counts as unsupported.
    Reply<xcb_screensaver_query_version_reply_t> version(xcb_screensaver_query_version_reply(
        connection_->get(), xcb_screensaver_query_version(connection_->get(), 1, 1), nullptr));
    // Suspend arrived with version 1.1.
    return version && (version->server_major_version > 1 ||
                       (version->server_major_version == 1 && version->server_minor_version >= 1));
}

// Both routes are tried even when the first works, since a desktop's own idle timer may not follow
// the X server's. A suspended X timer with no session service still gives 0; with neither, the
// result is the code of the failed Inhibit call.
int X11DisplayPower::holdDisplay(std::string_view reason) {
    int code = -1;
    if (screenSaverSuspendable()) {
        xcb_screensaver_suspend(connection_->get(), 1);
        connection_->flush();
        suspended_ = true;
        code = 0;
    }
    int busCode = -1;
    const std::string why(reason);
    Variant reply = call(sessionBus(), screenSaverName, screenSaverPath, screenSaverName, "Inhibit",
                         g_variant_new("(ss)", "Pravio", why.c_str()), "(u)", &busCode);
    if (reply) {
        std::uint32_t cookie = 0;
        g_variant_get(reply.get(), "(u)", &cookie);
        // The service identifies the inhibition by this number, and UnInhibit has to hand the same
        // one back.
        inhibitCookie_ = cookie;
        code = 0;
    }
    return code == 0 ? 0 : busCode;
}

// Does nothing without an earlier hold, as both parts are guarded by what holdDisplay recorded.
// The cookie is forgotten whatever the service answers, so a failed UnInhibit isn't repeated.
void X11DisplayPower::releaseDisplay() {
    if (suspended_ && connection_) {
        xcb_screensaver_suspend(connection_->get(), 0);
        connection_->flush();
    }
    suspended_ = false;
    if (inhibitCookie_) {
        call(sessionBus(), screenSaverName, screenSaverPath, screenSaverName, "UnInhibit",
             g_variant_new("(u)", *inhibitCookie_), nullptr);
        inhibitCookie_.reset();
    }
}

// Peels wrappers off one at a time by calling itself. A GetActive reply of type (b) goes from
// tuple to boolean; a property reply of type (v) goes from tuple to variant to boolean. A tuple of
// two values isn't opened and answers false.
bool X11DisplayPower::lockedFrom(GVariant* value) {
    if (!value) {
        return false;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        Variant inner(g_variant_get_variant(value));
        return lockedFrom(inner.get());
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(value) == 1) {
        Variant inner(g_variant_get_child_value(value, 0));
        return lockedFrom(inner.get());
    }
    const GVariantType* type = g_variant_get_type(value);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) {
        return g_variant_get_boolean(value);
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTE))
        return g_variant_get_byte(value) != 0;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT16))
        return g_variant_get_int16(value) != 0;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT16))
        return g_variant_get_uint16(value) != 0;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32))
        return g_variant_get_int32(value) != 0;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32))
        return g_variant_get_uint32(value) != 0;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64))
        return g_variant_get_int64(value) != 0;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64))
        return g_variant_get_uint64(value) != 0;
    return false;
}

// Any reply from the screen saver settles the question, even one that says inactive; logind is
// asked only when that call fails.
bool X11DisplayPower::isScreenLocked() {
    if (Variant active = call(sessionBus(), screenSaverName, screenSaverPath, screenSaverName, "GetActive",
                              nullptr, nullptr)) {
        return lockedFrom(active.get());
    }
    // logind's view of this process's own session.
    GDBusConnection* bus = systemBus();
    Variant session =
        call(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
             "GetSessionByPID", g_variant_new("(u)", static_cast<std::uint32_t>(getpid())), "(o)");
    if (!session) {
        return false;
    }
    const gchar* path = nullptr;
    // The path is borrowed from the reply, not copied, so `session` has to stay alive until the
    // next call has been made.
    g_variant_get(session.get(), "(&o)", &path);
    Variant hint = call(bus, "org.freedesktop.login1", path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), "(v)");
    // A failed property call leaves `hint` empty, which reads as not locked.
    return lockedFrom(hint.get());
}

int X11DisplayPower::declareUserActivity(std::string_view) {
    int code = -1;
    if (connection_) {
        xcb_force_screen_saver(connection_->get(), XCB_SCREEN_SAVER_RESET);
        if (connection_->hasExtension(&xcb_dpms_id)) {
            Reply<xcb_dpms_info_reply_t> info(
                xcb_dpms_info_reply(connection_->get(), xcb_dpms_info(connection_->get()), nullptr));
            // Forcing a level is an error while DPMS is disabled, so `state` is tested first; a
            // monitor that is already on is left alone.
            if (info && info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON) {
                xcb_dpms_force_level(connection_->get(), XCB_DPMS_DPMS_MODE_ON);
            }
        }
        connection_->flush();
        code = 0;
    }
    int busCode = -1;
    if (call(sessionBus(), screenSaverName, screenSaverPath, screenSaverName, "SimulateUserActivity", nullptr,
             nullptr, &busCode)) {
        code = 0;
    }
    return code == 0 ? 0 : busCode;
}

}  // namespace Pravio::X11
