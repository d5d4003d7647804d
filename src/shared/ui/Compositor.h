#pragma once

namespace Pravio {

// Whether the desktop composites windows, so that a translucent window shows what lies behind it.
// On X11 a compositor owns the _NET_WM_CM_S0 selection; other platforms (Wayland, the offscreen
// one) always composite. Asked afresh at each call: a compositor may start or stop at any time.
// Main thread.
bool compositorActive();

}  // namespace Pravio
