#pragma once

#include <QApplication>
#include <string>

#include "shared/base/HangWatch.h"

namespace Pravio {

// The application object of the program and of the tests that show widgets: each event it
// delivers on the main thread is a turn of the main queue for the hang watch (see HangWatch), which
// test runs switch on.
class WatchedApplication final : public QApplication {
    Q_OBJECT

public:
    WatchedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Main thread, with the event loop's dispatcher made: when the environment asks for it, watches
    // this thread from now on, the event loop's waits telling the watch where turns end.
    static void watchMainThreadIfAsked(const std::string& name, HangWatch::Kind kind);
};

}  // namespace Pravio
