#pragma once

#include <memory>
#include <optional>

#include "host/capture/CaptureStream.h"
#include "host/catalog/Applications.h"
#include "host/catalog/DesktopPlatform.h"
#include "host/control/CursorImage.h"
#include "host/control/CursorSource.h"
#include "host/control/DisplayPower.h"
#include "host/control/InputSink.h"
#include "host/control/KeyboardLayoutSource.h"
#include "host/control/Launcher.h"
#include "host/control/TextFocusProbe.h"
#include "host/control/WindowActions.h"
#include "host/control/WindowControl.h"
#include "host/stream/FrameSourceFactory.h"

namespace Pravio {

// Everything the host runs on, made in one place for each desktop: X11HostPlatform::make for the
// X server, SyntheticHostPlatform::make for the synthetic desktop. A member is null where the
// desktop has no such service (the synthetic desktop has no screen capture, system cursor, power
// or keyboard layout) or where it couldn't be reached; users carry on without it. A desktop
// that launches or acts on windows its own way brings a launcher and window actions; the host's
// defaults (GIO, window control on the catalog's records) serve the others.
//
// On a desktop that the host draws itself (drawnHere) the frame sources picture the frames that
// its window control reports, at scale 1, with no shareable records behind them, and no screen can
// sleep or be taken away while a stream waits. Where no cursor is watched, the fixed cursor is
// shown and each client's own pointer position is echoed back to it.
struct HostPlatform {
    std::shared_ptr<DesktopPlatform> desktop;         // the catalog's listings and thumbnails
    std::optional<Applications::Given> applications;  // its own list and icons; none: the installed
    std::shared_ptr<CaptureService> capture;          // screen capture streams
    std::shared_ptr<FrameSourceFactory> sources;      // every stream pipeline's frame sources
    std::shared_ptr<InputSink> input;                 // the input injector's events
    std::shared_ptr<WindowControl> windows;           // other applications' windows
    std::shared_ptr<Launcher> launcher;               // starting listed applications; none: GIO's
    std::shared_ptr<WindowActions> windowActions;     // viewers' window actions; none: via `windows`
    std::shared_ptr<DisplayPower> power;              // keeping the display awake, the lock state
    std::shared_ptr<CursorSource> cursor;             // the cursor watcher's readings
    std::optional<CursorImage> fixedCursor;           // the one cursor shown where none is watched
    std::shared_ptr<TextFocusProbe> textFocus;        // the text-focus watcher's question
    std::shared_ptr<KeyboardLayoutSource> layout;     // the keyboard layout typed text goes through

    bool drawnHere() const { return desktop && desktop->drawsHere(); }
};

}  // namespace Pravio
