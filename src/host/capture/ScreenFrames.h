#pragma once

#include "host/base/ScreenRect.h"

namespace Pravio {

// A display: its whole frame and the part that windows may use (without panels and docks).
struct ScreenFrames {
    ScreenRect frame;
    ScreenRect visibleFrame;
};

}  // namespace Pravio
