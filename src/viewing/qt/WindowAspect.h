#pragma once

class QWidget;

namespace Pravio {

// Keeps a top-level window's content in the given proportions through the ICCCM size hints
// (WM_NORMAL_HINTS, aspect fields), which the window manager applies while the person resizes.
// Qt rewrites the hints whenever it changes the window's geometry, so callers apply them again
// after each resize. Does nothing off X11.
void applyAspectHints(QWidget& window, double width, double height, int minWidth, int minHeight);

// The aspect the window's hints hold (tests); false when none is set or off X11.
bool readAspectHints(QWidget& window, int& numerator, int& denominator);

}  // namespace Pravio
