#pragma once

#include <QApplication>
#include <cstdlib>

namespace Pravio::Testing {

// The one application object of the X test program, on the X server of the test environment.
inline QApplication& xApp() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "pravio_viewing_qt_realhost_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace Pravio::Testing
