// The program: a Qt application whose event loop is the main queue. It makes the user's settings,
// the host controller for the desktop it was asked for, and starts it; SIGINT and SIGTERM quit
// the way the interface's Quit does.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "app/HostLaunch.h"
#include "host/base/AllocatorTuning.h"
#include "host/qt/QtPasteboard.h"
#include "shared/base/Defaults.h"
#include "shared/base/Log.h"
#include "shared/ui/QtMainQueue.h"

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
    // No window is shown yet: where there is no display at all, run without one.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Pravio");
    QApplication::setQuitOnLastWindowClosed(false);

    auto main = std::make_shared<Pravio::QtMainQueue>();
    auto defaults = std::make_shared<Pravio::Defaults>(Pravio::Defaults::standardPath());
    auto setup =
        Pravio::HostLaunch::setup(main, defaults, Pravio::HostLaunch::syntheticRequested(argc, argv));
    setup.pasteboard = std::make_shared<Pravio::QtPasteboard>();
    setup.terminate = [] { QCoreApplication::quit(); };
    auto host = Pravio::HostController::make(std::move(setup));

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
        bool quitting = false;
        QObject::connect(notifier, &QSocketNotifier::activated, [host, quitting]() mutable {
            char bytes[16];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            if (!quitting) {
                quitting = true;
                host->quit();
            }
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    main->post([host] { host->start(); });
    const int status = QApplication::exec();
    // Listeners, sessions and capture end with the process, as they would after any quit: no
    // destructor races the threads that still run them.
    Pravio::flushLog();
    std::fflush(nullptr);
    std::_Exit(status);
}
