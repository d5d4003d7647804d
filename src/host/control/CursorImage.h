#pragma once

#include "host/base/PixelBuffer.h"

namespace Pravio {

// A cursor as the system gives it: its size and hot spot in points and one bitmap of it
// (premultiplied BGRA), which may hold more pixels than points (a high-resolution cursor).
struct CursorImage {
    double width = 0;
    double height = 0;
    double hotX = 0;
    double hotY = 0;
    PixelBuffer pixels;
};

// The standard arrow, drawn here rather than taken from a cursor theme: the synthetic desktop
// has no system cursor to read. Its bitmap holds three pixels per point.
CursorImage standardArrowCursor();

}  // namespace Pravio
