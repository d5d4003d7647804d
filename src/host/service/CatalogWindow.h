#pragma once

#include "host/capture/ShareableContent.h"
#include "host/control/WindowOperations.h"

namespace Pravio {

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
