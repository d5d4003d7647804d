#pragma once

#include "support/ui/QtTestApplication.h"

namespace Pravio::Testing {

// The one application object of a widget test program, on the offscreen platform unless the
// environment names another.
inline QApplication& qtApp() {
    return qtTestApplication("pravio_viewing_qt_tests", "offscreen", false);
}

}  // namespace Pravio::Testing
