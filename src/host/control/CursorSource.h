#pragma once

#include <optional>

#include "host/base/ScreenPoint.h"
#include "host/control/CursorImage.h"

namespace Pravio {

// Where CursorWatch reads the system's cursor and pointer. Called on the watch's own queue only,
// never the main queue: each call may wait for another process.
class CursorSource {
public:
    virtual ~CursorSource() = default;

    // The cursor shown now; none when the system has none to give or can't be asked.
    virtual std::optional<CursorImage> currentCursor() = 0;
    // The pointer position; none when the display can't be asked.
    virtual std::optional<ScreenPoint> pointerLocation() = 0;
};

}  // namespace Pravio
