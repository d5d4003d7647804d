// The viewer side of the glass-to-glass benchmark, as a process of its own on the viewer's X server:
// the viewer on the Qt event loop, as in the program, connected to one host. It reads commands
// from standard input, one a line, and answers on standard output:
//   code <digits>   types the pairing code                      -> "CONNECTED" once paired
//   open            opens the host's first display in its default window
//                   -> "SHOWN <x> <y> <width> <height>": where the picture lies on the screen,
//                      once the first picture was painted
//   close           closes that window                           -> "CLOSED"
// "PAIRING" tells that the host asks for its code. The viewer quits when its input ends.
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "shared/base/Defaults.h"
#include "shared/identity/Identity.h"
#include "shared/ui/QtMainQueue.h"
#include "support/TestIdentity.h"
#include "viewing/HostLink.h"
#include "viewing/Viewer.h"
#include "viewing/qt/StreamView.h"
#include "viewing/qt/StreamWindow.h"
#include "viewing/qt/StreamWindows.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"

namespace {

using namespace Pravio;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HOME PORT\n", argv[0]);
        return 2;
    }
    const std::filesystem::path home = argv[1];
    const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QtMainQueue main;
    Defaults defaults(home / "viewer.json");
    const auto tls = Testing::makeTestIdentity();
    const Identity client = *Identity::make(tls.privateKey);
    Viewer::Options options;
    options.makeSink = VideoSurface::factory(main);
    options.loadIdentity = [client] { return std::optional<Identity>(client); };
    auto viewer = Viewer::make(defaults, main, std::move(options));
    StreamWindows windows;
    auto link = viewer->connectToAddress("127.0.0.1", port);

    bool toldPairing = false;
    bool toldConnected = false;
    QPointer<StreamWindow> window;
    bool toldShown = false;
    QTimer watch;
    // The published state changes on the main queue; what the bench waits for is read after each
    // change and on a short timer, for the first painted picture.
    const auto look = [&] {
        windows.refresh();
        if (!toldPairing && link->phase() == HostLink::Phase::pairing) {
            toldPairing = true;
            say("PAIRING");
        }
        if (!toldConnected && link->phase() == HostLink::Phase::connected && !link->displays().empty()) {
            toldConnected = true;
            say("CONNECTED");
        }
        if (window && !toldShown) {
            SurfaceWidget* surface = window->view()->surfaceWidget();
            if (surface && surface->surface()->stats().pictures > 0 && window->isVisible()) {
                const auto rect = surface->videoRect();
                const QPoint at =
                    surface->mapToGlobal(QPoint(static_cast<int>(rect.x), static_cast<int>(rect.y)));
                toldShown = true;
                say("SHOWN " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
                    std::to_string(static_cast<int>(rect.width)) + " " +
                    std::to_string(static_cast<int>(rect.height)));
            }
        }
    };
    const int listener = viewer->addListener(look);
    QObject::connect(&watch, &QTimer::timeout, look);
    watch.start(20);

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("code ", 0) == 0) {
                link->submitCode(line.substr(5));
            } else if (line == "open" && !link->displays().empty()) {
                const auto display = link->displays().front();
                toldShown = false;
                window =
                    windows.open(link, Source::ofDisplay(display.id), "Glass", display.width, display.height);
            } else if (line == "close") {
                // As a person closes it, so that its stream closes with it and the next work's
                // stream has the host to itself.
                if (window) {
                    window->close();
                }
                window = nullptr;
                say("CLOSED");
            }
        }
    });

    const int status = QApplication::exec();
    windows.closeAll(link);
    viewer->removeListener(listener);
    std::fflush(nullptr);
    std::_Exit(status);
}
