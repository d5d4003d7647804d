#pragma once

struct xcb_connection_t;

namespace Pravio {

// Whether the desktop composites windows, so that a translucent window shows what lies behind it.
// On X11 a compositor owns the _NET_WM_CM_S0 selection; other platforms (Wayland, the offscreen
// one) always composite. Asked afresh at each call: a compositor may start or stop at any time.
// Main thread.
bool compositorActive();

// The X11 half of the question, on any connection: does anyone own _NET_WM_CM_S0?
bool compositorOwnsSelection(xcb_connection_t* connection);

}  // namespace Pravio
