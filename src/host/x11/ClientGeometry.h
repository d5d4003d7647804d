#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "host/base/ScreenRect.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

using Extents = std::array<std::uint32_t, 4>;  // left, right, top, bottom

// Where a managed window is: the root's child that holds it (the window manager's frame, or the
// client itself when it isn't reparented) and the rectangle people see as the window.
struct ClientGeometry {
    xcb_window_t client = XCB_WINDOW_NONE;
    xcb_window_t toplevel = XCB_WINDOW_NONE;
    ScreenRect toplevelFrame;  // root coordinates
    ScreenRect frame;          // root coordinates: decoration included, client-side shadow left out
    ScreenRect clientFrame;    // root coordinates: the client window itself
    bool viewable = false;

    // The visible window inside the toplevel, clipped to it.
    ScreenRect frameInToplevel() const;
    // Where the client window's own coordinates start inside the toplevel.
    std::pair<int, int> clientOffset() const;

    // The window's frame from its client rectangle (root coordinates), the decoration the window
    // manager adds (_NET_FRAME_EXTENTS) and the invisible shadow a client draws itself
    // (_GTK_FRAME_EXTENTS).
    static ScreenRect frameOf(ScreenRect client, const std::optional<Extents>& decoration,
                              const std::optional<Extents>& shadow);

    // None when the client is gone.
    static std::optional<ClientGeometry> read(X11Connection& connection, xcb_window_t client);
};

}  // namespace Pravio::X11
