#pragma once

#include <cstdint>
#include <optional>

#include "host/base/ScreenRect.h"

namespace Pravio {

// Where one client input goes: the screen rectangle its stream shows, the window that stream shows
// (none for a display), and the stream's number.
struct InputTarget {
    ScreenRect rect;
    std::optional<std::uint32_t> window = std::nullopt;
    std::uint16_t stream = 0;
};

}  // namespace Pravio
