/*
 * Works out both permissions from the extensions the X server offers, over a connection that lasts
 * for this one call.
 */
#include "host/x11/X11Permissions.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xtest.h>

#include "host/x11/X11Connection.h"
#include "shared/base/BlockingCall.h"

namespace Pravio::X11 {

X11Permissions X11Permissions::read(const char* display) {
    // Checked before connecting, because a Wayland session can also run an X server that offers
    // these extensions; both flags stay false there, as when no connection opens.
    if (isWaylandSession()) {
        return {};
    }
    PRAVIO_BLOCKING_CALL("opening a connection to the X server for the permissions");
    const auto connection = X11Connection::open(display);
    if (!connection) {
        return {};
    }
    X11Permissions permissions;
    permissions.screenCapture =
        connection->hasExtension(&xcb_shm_id) && connection->hasExtension(&xcb_composite_id);
    permissions.postEvents = connection->hasExtension(&xcb_test_id);
    return permissions;
}

}  // namespace Pravio::X11
