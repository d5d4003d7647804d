#pragma once

#include <QApplication>
#include <cstdlib>
#include <string>

#include "shared/ui/Theme.h"
#include "shared/ui/WatchedApplication.h"

namespace Pravio::Testing {

// The one application object of a test program, made on first use and never destroyed: Qt's input
// devices must not go away at exit before the application does. It runs on `platform`; with
// `replace` false a platform the environment names wins. Where the environment asks for it (the
// tests on an X server of their own), the test's thread is watched for hangs as the program's main
// thread is: its events and the tasks of its main queue are turns, the test's own code between
// them not.
inline QApplication& qtTestApplication(const char* name, const char* platform, bool replace) {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    ::setenv("QT_QPA_PLATFORM", platform, replace ? 1 : 0);
    static std::string program = name;
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    auto* application = new WatchedApplication(argc, argv);
    WatchedApplication::watchMainThreadIfAsked(program, HangWatch::Kind::turns);
    // As the program does: the theme before any widget.
    Theme::instance();
    return *application;
}

}  // namespace Pravio::Testing
