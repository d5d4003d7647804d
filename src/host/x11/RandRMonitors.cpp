/*
 * Asks the server for its monitors and turns the usable entries into RandRMonitor values, waiting
 * for a reply for the version, for the list and for each name. A missing extension, a version too
 * old, a failed request or a list with nothing usable all end in the same fallback, so the result
 * is never empty.
 */
#include "host/x11/RandRMonitors.h"

#include <xcb/randr.h>

namespace Pravio::X11 {
namespace {

std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) {
        return {};
    }
    // The name in the reply is not null-terminated, so its length has to be passed along.
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

bool hasMonitors(X11Connection& connection) {
    if (!connection.hasExtension(&xcb_randr_id)) {
        return false;
    }
    Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection.get(), xcb_randr_query_version(connection.get(), 1, 5), nullptr));
    // 1.4 fails both tests, 1.5 passes on the minor number and 2.0 on the major one.
    return version && (version->major_version > 1 || version->minor_version >= 5);
}

}  // namespace

std::vector<RandRMonitor> RandRMonitors::list(X11Connection& connection) {
    std::vector<RandRMonitor> monitors;
    if (hasMonitors(connection)) {
        Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
            connection.get(), xcb_randr_get_monitors(connection.get(), connection.root(), 1), nullptr));
        if (reply) {
            // The iterator points into the reply's own memory, so the reply has to outlive the
            // loop.
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                if (info->width == 0 || info->height == 0) {
                    continue;
                }
                monitors.push_back(
                    {info->name, atomName(connection.get(), info->name),
                     ScreenRect{double(info->x), double(info->y), double(info->width), double(info->height)},
                     info->primary != 0});
            }
        }
    }
    if (monitors.empty()) {
        const xcb_screen_t* screen = connection.screen();
        monitors.push_back(
            {connection.atom("screen"), "screen",
             ScreenRect{0, 0, double(screen->width_in_pixels), double(screen->height_in_pixels)}, true});
    }
    return monitors;
}

}  // namespace Pravio::X11
