#pragma once

namespace Pravio {

// The free part of the screens, as the interface's lists measure their caps against it.
namespace ScreenArea {

// The height of the free area (without panels) of the screen under the mouse, else the primary
// screen's; 800 without any screen.
double visibleHeightUnderMouse();

}  // namespace ScreenArea

}  // namespace Pravio
