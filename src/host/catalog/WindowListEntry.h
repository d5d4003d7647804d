#pragma once

#include <cstdint>

#include "host/base/ScreenRect.h"

namespace Pravio {

// One entry of the window server's list of on-screen windows.
struct WindowListEntry {
    std::int64_t layer = 0;  // 0 for ordinary windows; panels, docks and the like sit on others
    ScreenRect bounds;
    std::uint32_t number = 0;
};

}  // namespace Pravio
