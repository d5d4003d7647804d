#include "host/x11/X11Permissions.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xtest.h>

#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

X11Permissions X11Permissions::read(const char* display) {
    if (isWaylandSession()) {
        return {};
    }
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
