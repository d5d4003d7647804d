/*
 * Opens a connection together with its default screen, and keeps the atoms interned on it. open()
 * gives either a connection that works at that moment or nothing, so the methods need no null
 * check of their own. The atom cache is the state that a mutex guards. The Wayland check stands
 * apart and reads only the environment.
 */
#include "host/x11/X11Connection.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Pravio::X11 {

std::unique_ptr<X11Connection> X11Connection::open(const char* display) {
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection;
    {
        // Connecting reads the authority file, whose name libXau builds in a buffer of its own that
        // every caller shares: captures of two monitors starting at once would write it together.
        static std::mutex connecting;
        std::lock_guard lock(connecting);
        connection.reset(xcb_connect(display, &screenNumber));
    }
    // xcb_connect reports failure as an error state on the object it returns; that object still
    // has to be disconnected, which the deleter does.
    if (!connection || xcb_connection_has_error(connection.get())) {
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // The display name picks the screen: ":0.1" gives the number 1, so one step is taken.
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    if (!screens.rem) {
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(std::move(connection), screens.data));
}

xcb_atom_t X11Connection::atom(std::string_view name) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = atoms_.find(name); found != atoms_.end()) {
            return found->second;
        }
    }
    // Asked without the lock, so a slow server doesn't hold up lookups of known atoms. Two threads
    // may ask for the same name at once; both get the same atom, and emplace keeps the first
    // entry. A failed request is remembered as XCB_ATOM_NONE.
    const auto cookie = xcb_intern_atom(get(), 0, static_cast<std::uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(get(), cookie, nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::lock_guard lock(mutex_);
    atoms_.emplace(std::string(name), value);
    return value;
}

bool X11Connection::hasExtension(xcb_extension_t* extension) const {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(get(), extension);
    return data && data->present;
}

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // Decides even when DISPLAY is set, as it is where an X server runs inside a Wayland session.
    if (type && std::strcmp(type, "wayland") == 0) {
        return true;
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x = std::getenv("DISPLAY");
    return wayland && *wayland && !(x && *x);
}

}  // namespace Pravio::X11
