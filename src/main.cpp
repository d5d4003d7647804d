// The program: a Qt application whose event loop is the main queue. The application makes the
// user's settings, the host controller, the viewer and the tray item; SIGINT and SIGTERM run the
// same quit routine as Quit.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdlib>

#include "app/PravioApp.h"
#include "host/base/AllocatorTuning.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/FileIO.h"
#include "shared/base/HangWatch.h"
#include "shared/base/Log.h"
#include "shared/ui/Theme.h"
#include "shared/ui/WatchedApplication.h"
#include "viewing/ViewerLog.h"

namespace {

// The write end of the pipe a signal handler wakes the event loop through: the only thing a
// handler may safely do is write a byte.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    Pravio::tuneAllocatorForLargeBuffers();
    // Every connection takes a descriptor; the usual soft limit of 1024 is soon reached.
    Pravio::raiseOpenFileLimit();
    // Where there is no display at all, run without one: the host still serves.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    Pravio::WatchedApplication application(argc, argv);
    QApplication::setApplicationName("Pravio");
    QApplication::setApplicationDisplayName("Pravio");
    QApplication::setDesktopFileName("pravio");
    // The program lives in the tray: closing its windows does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before any widget: the theme follows the desktop's appearance and describes the program's
    // widgets to screen readers from the first one on.
    Pravio::Theme::instance();

    // Never destroyed: threads of the host may still run when the loop ends.
    auto* app = new Pravio::PravioApp(argc, argv);

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, [app] {
            char bytes[16];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            app->quit();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    // Nothing waits inside the event loop from here on; what the application made above was the
    // start-up, before any device or user could be kept waiting.
    Pravio::BlockingCall::markMainThread();
    Pravio::WatchedApplication::watchMainThreadIfAsked("pravio", Pravio::HangWatch::Kind::loop);
    QTimer::singleShot(0, [app] { app->launch(); });
    const int status = QApplication::exec();
    Pravio::HangWatch::stopWatchingThisThread();
    // The loop has ended: the last lines are worth the wait.
    const Pravio::BlockingCall::Allowed afterTheLoop;
    // Listeners, sessions and capture end with the process, as they would after any quit: no
    // destructor races the threads that still run them.
    app->finishWrites();
    Pravio::flushViewerLog();
    Pravio::flushLog();
    std::fflush(nullptr);
    std::_Exit(status);
}
