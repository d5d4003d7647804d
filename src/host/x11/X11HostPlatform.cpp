/*
 * Builds the set of X11 services for one display name, each opened on its own, so one that fails
 * doesn't stop the rest. The result is returned as it stands, and callers must check the members
 * that can be null.
 */
#include "host/x11/X11HostPlatform.h"

#include "host/x11/AtspiTextFocusProbe.h"
#include "host/x11/X11CursorReader.h"
#include "host/x11/X11DesktopPlatform.h"
#include "host/x11/X11DisplayPower.h"
#include "host/x11/X11FrameSources.h"
#include "host/x11/X11KeyboardLayout.h"
#include "host/x11/X11WindowControl.h"
#include "host/x11/XTestInputSink.h"

namespace Pravio::X11 {

HostPlatform X11HostPlatform::make(const std::string& display) {
    // Null selects the environment's display; otherwise the pointer borrows from `display` and is
    // good just for this call.
    const char* name = display.empty() ? nullptr : display.c_str();
    HostPlatform platform;
    platform.desktop = std::make_shared<X11DesktopPlatform>(display);
    platform.sources = X11FrameSources::make(display);
    platform.input = XTestInputSink::open(name);
    platform.windows = X11WindowControl::open(name);
    platform.power = X11DisplayPower::open(name);
    platform.cursor = X11CursorReader::open(name);
    platform.textFocus = std::make_shared<AtspiTextFocusProbe>(display);
    platform.layout = X11KeyboardLayout::open(name);
    return platform;
}

}  // namespace Pravio::X11
