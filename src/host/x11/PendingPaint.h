#pragma once

#include <cstddef>
#include <vector>

#include "host/x11/PixelRect.h"

namespace Pravio::X11 {

// What a window still owes its pixmap. Redirected (or mapped, or grown) without a compositor, a
// window's pixmap holds what the screen showed there, other windows that lay over it included,
// until its client answers the server's exposure and paints. The places exposed minus everything
// drawn since are owed; a window the server paints itself (a background colour) is drawn as it
// is exposed and owes nothing. In the coordinates of the drawable the damage reports on.
class PendingPaint {
public:
    void exposed(PixelRect place);
    void painted(PixelRect place);
    bool owed() const { return !owed_.empty(); }
    // Forgets what was drawn so far: drawing before this can't answer an exposure after it.
    void forgetPainting() { painted_.clear(); }
    void clear();

private:
    std::vector<PixelRect> owed_;
    // Drawing that came before an exposure of the same turn (the server's own background fill
    // is reported ahead of the exposure it answers); bounded, merged when it grows.
    std::vector<PixelRect> painted_;
};

}  // namespace Pravio::X11
