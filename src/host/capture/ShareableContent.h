#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/base/ScreenRect.h"

namespace Pravio {

// What the desktop platform reports about the screen's content: the records the catalog lists
// and capture is started from. On X11 a window is a managed client (its XID), a display a RandR
// monitor (its name atom), an application the owner of a client, known by process id and
// desktop-file id.
struct ShareableApplication {
    int processID = 0;
    std::string bundleIdentifier;
    std::string applicationName;
    bool operator==(const ShareableApplication&) const = default;
};

struct ShareableWindow {
    std::uint32_t windowID = 0;
    ScreenRect frame;  // global points, the window manager's decoration included
    std::optional<std::string> title;
    int windowLayer = 0;  // 0 for ordinary windows; docks, desktops, panels and the like lie above
    bool isOnScreen = false;
    std::optional<ShareableApplication> owningApplication;
    bool operator==(const ShareableWindow&) const = default;
};

struct ShareableDisplay {
    std::uint32_t displayID = 0;
    int width = 0;  // points
    int height = 0;
    ScreenRect frame;
    bool operator==(const ShareableDisplay&) const = default;
};

// Windows front to back, displays in the system's order.
struct ShareableContent {
    std::vector<ShareableWindow> windows;
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableApplication> applications;
};

// A screen as the desktop describes it to people: its name and pixels per point.
struct ScreenDescription {
    std::uint32_t displayID = 0;
    std::string localizedName;
    double backingScaleFactor = 1;
};

}  // namespace Pravio
