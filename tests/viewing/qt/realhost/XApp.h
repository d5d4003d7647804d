#pragma once

#include "support/ui/QtTestApplication.h"

namespace Pravio::Testing {

// The one application object of the X test program, on the X server of the test environment.
inline QApplication& xApp() {
    return qtTestApplication("pravio_viewing_qt_realhost_tests", "xcb", true);
}

}  // namespace Pravio::Testing
