#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/capture/CaptureStream.h"
#include "host/catalog/Applications.h"
#include "host/catalog/DesktopPlatform.h"
#include "host/control/CursorSource.h"
#include "host/control/DisplayPower.h"
#include "host/control/InputSink.h"
#include "host/control/KeyboardLayoutSource.h"
#include "host/control/TextFocusProbe.h"
#include "host/control/WindowControl.h"
#include "host/control/WindowOperations.h"
#include "host/encode/VideoEncoder.h"
#include "host/synthetic/SyntheticHost.h"

namespace Pravio {

// What the host controller runs on: either the synthetic desktop (`synthetic` set, the platform
// parts may be left out) or the real one, whose parts the program makes from the X11 layer and
// tests make from the test display. Main queue only, like the controller.
class HostDesktop {
public:
    std::shared_ptr<SyntheticHost> synthetic;

    std::shared_ptr<DesktopPlatform> platform;  // the catalog's listings; also asked for window records
    std::shared_ptr<CaptureService> capture;
    std::shared_ptr<WindowControl> windows;
    std::shared_ptr<InputSink> input;
    std::shared_ptr<DisplayPower> power;
    std::shared_ptr<CursorSource> cursor;
    std::shared_ptr<TextFocusProbe> textFocus;
    std::shared_ptr<KeyboardLayoutSource> keyboard;

    // Whether this process may post input and act on other applications' windows, asked at every
    // input, never prompting. Default: the window control's own answer.
    std::function<bool()> inputAllowed;
    // Whether the main display sleeps (blanked by power management). Default: never.
    std::function<bool()> mainDisplayAsleep;
    // A one-line description of the element with the keyboard focus, "none" without one.
    std::function<std::string()> focusedElementDescription;

    // Where the launchable applications are found (the real desktop's only).
    Applications::Options applicationOptions{};

    // What each stream's encoder is made with.
    VideoEncoder::Environment encoder;
};

// A window record of the catalog as window control takes it.
inline ControlledWindow controlledWindow(const ShareableWindow& record) {
    ControlledWindow window;
    window.windowID = record.windowID;
    if (record.owningApplication) {
        window.pid = record.owningApplication->processID;
    }
    window.frame = record.frame;
    window.title = record.title;
    return window;
}

}  // namespace Pravio
