#pragma once

#include <memory>
#include <optional>

#include "host/control/CursorSource.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// The X server's cursor image (XFixes) and pointer position, on a connection of its own.
// Each call waits for the X server's reply: never on the main queue (the watch asks on its own).
class X11CursorReader final : public CursorSource {
public:
    // None when the display can't be reached or lacks XFixes 2 (cursor images).
    static std::unique_ptr<X11CursorReader> open(const char* display = nullptr);

    std::optional<CursorImage> currentCursor() override;
    std::optional<ScreenPoint> pointerLocation() override;

private:
    explicit X11CursorReader(std::unique_ptr<X11Connection> connection)
        : connection_(std::move(connection)) {}

    std::unique_ptr<X11Connection> connection_;
    bool loggedBadImage_ = false;
};

}  // namespace Pravio::X11
