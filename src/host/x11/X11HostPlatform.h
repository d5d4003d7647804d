#pragma once

#include <string>

#include "host/HostPlatform.h"

namespace Pravio::X11 {

// The X server's HostPlatform. Each realisation has a connection of its own, because they are
// called from different queues. Input, window control, the cursor and the keyboard layout are
// left null when the display can't be reached; the desktop listing, capture and text focus
// connect when first asked and answer none or false until they can, and display power falls back
// on the session's D-Bus services.
struct X11HostPlatform {
    // `display` as in DISPLAY; empty: the environment's.
    static HostPlatform make(const std::string& display = {});
};

}  // namespace Pravio::X11
