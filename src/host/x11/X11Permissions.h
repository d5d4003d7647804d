#pragma once

namespace Pravio::X11 {

// What this process may do on the X server, read afresh at every call without prompting anyone:
// capture needs a display that offers shared-memory images and window compositing (never on a
// Wayland session), input and window control need the test extension that posts events. It waits
// for the X server: never on the main queue.
struct X11Permissions {
    bool screenCapture = false;
    bool postEvents = false;

    // `display` as in DISPLAY; null: the environment's.
    static X11Permissions read(const char* display = nullptr);
};

}  // namespace Pravio::X11
