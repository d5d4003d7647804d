/*
 * Tells whether windows are composited, on X11 by asking the server who owns a selection. Each
 * reply is waited for, so a call there costs up to two round trips.
 */
#include "shared/ui/Compositor.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Pravio {

bool compositorActive() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return true;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return compositorOwnsSelection(x11 != nullptr ? x11->connection() : nullptr);
}

bool compositorOwnsSelection(xcb_connection_t* connection) {
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return false;
    }
    static constexpr char name[] = "_NET_WM_CM_S0";
    // The 1 asks only for an atom that already exists: a name nobody has registered cannot have an
    // owner.
    const auto atomCookie = xcb_intern_atom(connection, 1, std::strlen(name), name);
    // The caller must free xcb replies; a failed request gives null, taken below as no compositor.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace Pravio
