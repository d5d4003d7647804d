#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "host/base/ScreenRect.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

struct RandRMonitor {
    xcb_atom_t name = XCB_ATOM_NONE;  // stable while the monitor exists: the display's id
    std::string label;
    ScreenRect frame;  // root-window pixels, which are this program's points
    bool primary = false;
};

// The active monitors of RandR 1.5, in the server's order. Without RandR 1.5 the whole root
// window is one monitor, named after the screen.
class RandRMonitors {
public:
    static std::vector<RandRMonitor> list(X11Connection& connection);
};

}  // namespace Pravio::X11
