#pragma once

#include <memory>
#include <optional>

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
// desktop has no such service (the synthetic desktop has no system cursor, power or keyboard
// layout) or where it couldn't be reached; users carry on without it. A desktop
// that launches or acts on windows its own way brings a launcher and window actions; the host's
// defaults (GIO, window control on the catalog's records) serve the others.
//
// What differs between desktops the platform states through the calls at its end, so that nothing
// above it asks which desktop it runs on. On a desktop that the host draws itself the capture
// targets are the frames its window control reports, pictured at scale 1 with no shareable records
// behind them; no screen can sleep or be taken away while a stream waits; and no grant is asked of
// the user. Where no cursor is watched, the fixed cursor is shown and each client's own pointer
// position is echoed back to it.
struct HostPlatform {
    std::shared_ptr<DesktopPlatform> desktop;         // the catalog's listings and thumbnails
    std::optional<Applications::Given> applications;  // its own list and icons; none: the installed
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

    // Where a stream's capture targets come from: the shareable records of the catalog's listing,
    // or the frames the window control reports (whose windows are then sized by number, at once).
    enum class CaptureTargets { shareableRecords, windowFrames };
    CaptureTargets captureTargets() const {
        return desktopDescribesItself() ? CaptureTargets::windowFrames : CaptureTargets::shareableRecords;
    }
    // Whether a stream whose screen sleeps, locks or is taken away waits for it to come back.
    bool screensCanWait() const { return !desktopDescribesItself(); }
    // Whether the user grants screen recording and accessibility, and the interface shows those
    // grants; where not, both count as given.
    bool asksPermissions() const { return !desktopDescribesItself(); }

private:
    bool desktopDescribesItself() const { return desktop && desktop->describesItself(); }
};

}  // namespace Pravio
