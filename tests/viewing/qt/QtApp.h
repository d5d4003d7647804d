#pragma once

#include <QApplication>
#include <cstdlib>

namespace Pravio::Testing {

// The one application object of a widget test program, on the offscreen platform unless the
// environment names another.
inline QApplication& qtApp() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "pravio_viewing_qt_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace Pravio::Testing
