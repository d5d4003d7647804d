#pragma once

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Pravio::X11 {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Frees what xcb hands out with malloc (replies, errors, events).
struct ReplyDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, ReplyDeleter>;

// One xcb connection. xcb itself is thread-safe, but each capture or input thread keeps a
// connection of its own so a slow request on one never stalls another.
class X11Connection {
public:
    // None when the display can't be reached (no DISPLAY, no server, a Wayland-only session).
    static std::unique_ptr<X11Connection> open(const char* display = nullptr);

    xcb_connection_t* get() const { return connection_.get(); }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }

    // Interned once per connection; XCB_ATOM_NONE when the server refuses.
    xcb_atom_t atom(std::string_view name);
    bool hasExtension(xcb_extension_t* extension) const;
    void flush() const { xcb_flush(connection_.get()); }

private:
    X11Connection(std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection, xcb_screen_t* screen)
        : connection_(std::move(connection)), screen_(screen) {}

    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection_;
    xcb_screen_t* screen_;
    std::mutex mutex_;  // guards atoms_
    std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// True when the desktop session is Wayland rather than X11 (where screen capture can't work).
bool isWaylandSession();

}  // namespace Pravio::X11
