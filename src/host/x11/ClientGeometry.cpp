/*
 * Works out where a client window, its visible frame and its top-level window lie on the screen.
 * read() asks the X server about the client, climbs to the ancestor just under the root and hands
 * the client's rectangle to frameOf(), which adds decoration and takes off shadow. The two small
 * conversions then express the results relative to the top-level window.
 */
#include "host/x11/ClientGeometry.h"

#include <algorithm>

#include "host/x11/Ewmh.h"

namespace Pravio::X11 {

// Clips the frame to the top-level window, in that window's coordinates. With the window at (100,
// 100) sized 800×600 and a frame at (90, 110) sized 300×700, the result is (0, 10) sized 290×590.
// Without overlap a side becomes zero, not negative.
ScreenRect ClientGeometry::frameInToplevel() const {
    const double left = std::max(0.0, frame.x - toplevelFrame.x);
    const double top = std::max(0.0, frame.y - toplevelFrame.y);
    const double right = std::min(toplevelFrame.width, frame.maxX() - toplevelFrame.x);
    const double bottom = std::min(toplevelFrame.height, frame.maxY() - toplevelFrame.y);
    return ScreenRect{left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

std::pair<int, int> ClientGeometry::clientOffset() const {
    return {static_cast<int>(clientFrame.x - toplevelFrame.x),
            static_cast<int>(clientFrame.y - toplevelFrame.y)};
}

// Extents are taken as left, right, top, bottom. A client at (100, 200) sized 800×600 with
// decoration 1, 1, 30, 1 gives a frame at (99, 170) sized 802×631.
ScreenRect ClientGeometry::frameOf(ScreenRect client, const std::optional<Extents>& decoration,
                                   const std::optional<Extents>& shadow) {
    ScreenRect frame = client;
    if (decoration) {
        frame.x -= (*decoration)[0];
        frame.y -= (*decoration)[2];
        frame.width += double((*decoration)[0]) + (*decoration)[1];
        frame.height += double((*decoration)[2]) + (*decoration)[3];
    }
    // A shadow as wide or as tall as the client would leave nothing of it, so such extents are
    // ignored as a whole.
    if (shadow && double((*shadow)[0]) + (*shadow)[1] < client.width &&
        double((*shadow)[2]) + (*shadow)[3] < client.height) {
        frame.x += (*shadow)[0];
        frame.y += (*shadow)[2];
        frame.width -= double((*shadow)[0]) + (*shadow)[1];
        frame.height -= double((*shadow)[2]) + (*shadow)[3];
    }
    return frame;
}

std::optional<ClientGeometry> ClientGeometry::read(X11Connection& connection, xcb_window_t client) {
    xcb_connection_t* c = connection.get();
    Ewmh ewmh(connection);
    auto geometryCookie = xcb_get_geometry(c, client);
    auto translateCookie = xcb_translate_coordinates(c, client, connection.root(), 0, 0);
    auto decorationCookie = ewmh.request(client, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 4);
    auto shadowCookie = ewmh.request(client, "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 4);
    // The requests go out before the first reply is awaited, which saves round trips, and the
    // replies are all collected before the check below can return.
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> translated(
        xcb_translate_coordinates_reply(c, translateCookie, nullptr));
    auto decoration = Ewmh::extents(ewmh.reply(decorationCookie).get());
    auto shadow = Ewmh::extents(ewmh.reply(shadowCookie).get());
    if (!geometry || !translated) {
        return std::nullopt;
    }

    ClientGeometry result;
    result.client = client;
    xcb_window_t current = client;
    // Each level costs a round trip, and the limit bounds the climb. A window destroyed on the way
    // gives no reply, and then the whole read fails.
    for (int depth = 0; depth < 64; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        if (tree->parent == connection.root() || tree->parent == XCB_WINDOW_NONE) {
            break;
        }
        current = tree->parent;
    }
    result.toplevel = current;
    Reply<xcb_get_geometry_reply_t> top(xcb_get_geometry_reply(c, xcb_get_geometry(c, current), nullptr));
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, current), nullptr));
    Reply<xcb_get_window_attributes_reply_t> clientAttributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, client), nullptr));
    if (!top || !attributes || !clientAttributes) {
        return std::nullopt;
    }
    result.toplevelFrame =
        ScreenRect{double(top->x), double(top->y), double(top->width), double(top->height)};
    // The two states come from separate requests and may disagree if a window is mapped or
    // unmapped in between, so both must be viewable.
    result.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                      clientAttributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // The client's own geometry is relative to its parent, so only the size is taken from it; the
    // position comes from the translation to the root.
    const ScreenRect clientRect{double(translated->dst_x), double(translated->dst_y), double(geometry->width),
                                double(geometry->height)};
    result.clientFrame = clientRect;
    // A window manager that doesn't reparent draws no decoration of ours to add.
    result.frame = frameOf(clientRect, current == client ? std::nullopt : decoration, shadow);
    return result;
}

}  // namespace Pravio::X11
