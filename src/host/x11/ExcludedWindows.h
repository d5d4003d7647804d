#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <set>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/base/ScreenRect.h"
#include "host/capture/ShareableContent.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// The windows a display picture must not show: every mapped top-level window (frame and
// decoration included) of the given processes, found by _NET_WM_PID on the window or on the
// client a window manager reparented into it. X11 has no capture that leaves windows out, so
// the parts of them no other window covers are painted over with the desktop's background colour
// before a picture leaves capture.
//
// Not thread-safe; used on the thread that owns the connection.
class ExcludedWindows {
public:
    // This process always; besides, the applications named (their process ids).
    ExcludedWindows(X11Connection& connection, const std::vector<ShareableApplication>& applications);

    // Root events that can change the answer (a window made, moved, mapped, unmapped or gone)
    // reach this connection from now on.
    void watchRoot();
    // True for an event after which refresh() should run.
    static bool changesWindows(const xcb_generic_event_t& event);
    // Reads the windows again. `keepPrevious`: after a grab, so a window that went away between
    // the last look and the grab, and so may be in the picture, stays painted over.
    void refresh(bool keepPrevious = false);

    // Root coordinates of the uncovered pieces of each window, outer border included.
    const std::vector<ScreenRect>& rects() const { return rects_; }
    // The colour painted in their place: the root's background pixmap at its origin, else black.
    std::uint32_t colour() const { return colour_; }

    // Paints every window inside `area` (root coordinates) that `picture` shows scaled to its
    // whole size; partly covered pixels are painted too.
    void paint(const PixelBuffer& picture, ScreenRect area) const;

private:
    void readColour();

    X11Connection& connection_;
    std::set<std::uint32_t> processes_;
    std::vector<ScreenRect> rects_;
    std::uint32_t colour_ = 0xFF000000;
};

}  // namespace Pravio::X11
