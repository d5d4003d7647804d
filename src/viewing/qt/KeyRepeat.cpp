/*
 * Sends one request over Qt's own XCB connection and keeps the answer for the life of the process.
 * The first call must come after the QGuiApplication is made: an earlier one finds no connection,
 * and its false is what later calls get too.
 */
#include "viewing/qt/KeyRepeat.h"

// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QGuiApplication>
#include <cstdlib>

namespace Pravio {

bool useDetectableAutoRepeat() {
    static const bool done = [] {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection) {
            return false;
        }
        // Qt has already negotiated the extension's version on this connection.
        auto* reply = xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr);
        // No reply counts as a refusal, and the flag must be both supported and now in force.
        const bool supported = reply && (reply->supported & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT) &&
                               (reply->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
        // An XCB reply belongs to the caller; free accepts null.
        std::free(reply);
        return supported;
    }();
    return done;
}

}  // namespace Pravio
