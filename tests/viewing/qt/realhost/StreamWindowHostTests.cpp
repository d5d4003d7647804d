// The stream windows on the X server against the real host program, which runs on an X server of
// its own (so it never captures the viewer, and keys it types never reach the viewer's windows).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <fstream>
#include <thread>

#include "shared/base/Base64URL.h"
#include "shared/base/Defaults.h"
#include "shared/identity/Identity.h"
#include "shared/messages/WindowInfo.h"
#include "shared/ui/OndoButton.h"
#include "support/DisplayScope.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"
#include "support/TestIdentity.h"
#include "support/ToolProcess.h"
#include "support/viewing/HostProcess.h"
#include "viewing/HostLink.h"
#include "viewing/Viewer.h"
#include "viewing/qt/StreamOverlay.h"
#include "viewing/qt/StreamView.h"
#include "viewing/qt/StreamWindow.h"
#include "viewing/qt/StreamWindows.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"
#include "viewing/qt/WindowAspect.h"
#include "viewing/qt/realhost/XApp.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::DisplayScope;
using Testing::HostProcess;
using Testing::ToolProcess;

using Testing::xApp;

// The host's own X server with a window manager, on a display number the server found free.
class HostDisplay {
public:
    HostDisplay() {
        // A display that Xvfb found free can still turn its clients away while the X servers of
        // other runs come and go beside it, and its window manager then ends at once: another
        // server, and its manager, take over.
        for (int attempt = 0; attempt < 5 && !ready(); ++attempt) {
            stop();
            start();
        }
    }
    ~HostDisplay() { stop(); }
    bool ready() const { return server_ != nullptr && managerRunning(); }
    const std::string& name() const { return name_; }

private:
    void start() {
        // The server takes a free display number itself and writes it once it listens: numbers
        // chosen here could collide with another test's server starting at the same moment.
        server_ = std::make_unique<ToolProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "exec Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp +extension "
                                     "RANDR 3>&1 >/dev/null 2>&1"});
        while (server_->output().find('\n') == std::string::npos && !server_->waitForExit(10ms)) {
        }
        const std::string announced = server_->output();
        if (server_->waitForExit(0ms) || announced.find('\n') == std::string::npos) {
            server_.reset();
            return;
        }
        name_ = ":" + announced.substr(0, announced.find('\n'));
        DisplayScope scope(name_);
        manager_ = std::make_unique<ToolProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
        // The fixture's window is placed and decorated only once the manager runs, however long
        // it takes to start; one that exits has failed.
        while (!managerRunning() && !manager_->waitForExit(10ms) && !server_->waitForExit(0ms)) {
        }
    }
    void stop() {
        manager_.reset();
        if (server_) {
            server_->terminate();
            server_->waitForExit(5s);
            server_.reset();
        }
    }
    // A window manager announces itself on the root window.
    bool managerRunning() const {
        ToolProcess probe({"xprop", "-display", name_, "-root", "_NET_SUPPORTING_WM_CHECK"});
        probe.waitForExit(10s);
        return probe.output().find("window id") != std::string::npos;
    }

    std::string name_;
    std::unique_ptr<ToolProcess> server_;
    std::unique_ptr<ToolProcess> manager_;
};

// A GTK window on the host's display: a coloured area that reports clicks and an entry that
// reports its text.
constexpr const char* fixtureScript = R"(
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
title = sys.argv[1]
css = Gtk.CssProvider()
css.load_from_data(b'#area { background-color: #2040E0; }')
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
win = Gtk.Window(title=title)
win.set_default_size(400, 300)
win.move(300, 200)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
area = Gtk.EventBox()
area.set_name('area')
area.set_size_request(400, 250)
def clicked(widget, event):
    alloc = widget.get_allocation()
    print('CLICK %d %d %d %d' % (event.x, event.y, alloc.width, alloc.height), flush=True)
    return False
area.connect('button-press-event', clicked)
entry = Gtk.Entry()
entry.connect('changed', lambda e: print('TEXT [' + e.get_text() + ']', flush=True))
def entry_pressed(widget, event):
    print('ENTRY PRESS', flush=True)
    return False
entry.connect('button-press-event', entry_pressed)
box.pack_start(area, True, True, 0)
box.pack_start(entry, False, False, 0)
win.add(box)
win.connect('destroy', Gtk.main_quit)
win.show_all()
print('READY', flush=True)
Gtk.main()
)";

struct StreamWindowsOnTheHost : ::testing::Test {
    Testing::ScratchDirectory scratch;
    Testing::ManualExecutor main;
    std::unique_ptr<Defaults> defaults;
    TLSIdentity clientTLS = Testing::makeTestIdentity();
    Identity client = *Identity::make(clientTLS.privateKey);
    std::shared_ptr<Viewer> viewer;
    std::unique_ptr<StreamWindows> windows;
    HostDisplay hostDisplay;
    std::unique_ptr<HostProcess> host;
    std::unique_ptr<ToolProcess> fixture;
    std::shared_ptr<HostLink> link;
    const std::string title = "Pravio fixture " + std::to_string(::getpid());

    StreamWindowsOnTheHost() {
        xApp();
        scratch.useAs("XDG_STATE_HOME");
        defaults = std::make_unique<Defaults>(scratch.path() / "defaults.json");
        Viewer::Options options;
        options.makeSink = VideoSurface::factory(main);
        options.loadIdentity = [this] { return std::optional<Identity>(client); };
        viewer = Viewer::make(*defaults, main, std::move(options));
        windows = std::make_unique<StreamWindows>();
        viewer->addListener([this] {
            if (windows) {
                windows->refresh();
            }
        });
    }

    ~StreamWindowsOnTheHost() override {
        windows.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main.advance(3s);
        link.reset();
        viewer.reset();
        main.runPending();
    }

    // Runs the viewer's main queue and Qt's events until `done`, for at most `timeout`.
    template <typename Done>
    bool pump(Done done, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            main.runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    void startHost(std::uint16_t port = 0) {
        DisplayScope scope(hostDisplay.name());
        host = std::make_unique<HostProcess>(
            HostProcess::Options{scratch.path() / "host", port, false, std::nullopt});
    }

    void pairAndShowFixture() {
        ASSERT_TRUE(hostDisplay.ready());
        startHost(HostProcess::restartablePort());
        {
            DisplayScope scope(hostDisplay.name());
            fixture = std::make_unique<ToolProcess>(
                std::vector<std::string>{"/usr/bin/python3", "-c", fixtureScript, title});
        }
        ASSERT_TRUE(fixture->waitForOutput("READY", 30s)) << fixture->output();
        link = viewer->connectToAddress("127.0.0.1", host->port());
        ASSERT_TRUE(pump([&] { return link->phase() == HostLink::Phase::pairing; })) << link->status();
        const auto code = host->nextPairingCode(main);
        ASSERT_TRUE(code) << host->output();
        link->submitCode(*code);
        ASSERT_TRUE(pump([&] { return link->phase() == HostLink::Phase::connected; })) << link->status();
    }

    std::optional<WindowInfo> fixtureWindow() {
        std::optional<WindowInfo> found;
        pump([&] {
            for (const auto& info : link->windows()) {
                if (info.title == title) {
                    found = info;
                }
            }
            return found.has_value();
        });
        return found;
    }

    static void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        ToolProcess tool(arguments);
        EXPECT_EQ(tool.waitForExit(20s), 0) << tool.output();
    }

    // A pixel of the viewer's window as the X server holds it.
    static QColor windowPixel(QWidget& window, QPoint point) {
        const QImage image = window.screen()->grabWindow(window.winId()).toImage();
        return image.isNull() || !image.rect().contains(point) ? QColor() : image.pixelColor(point);
    }

    // The window-relative point of a fraction of the stream's picture.
    static QPoint pointOf(StreamWindow& window, double fx, double fy) {
        SurfaceWidget* surface = window.view()->surfaceWidget();
        const auto rect = surface->videoRect();
        const QPoint inSurface(static_cast<int>(rect.x + rect.width * fx),
                               static_cast<int>(rect.y + rect.height * fy));
        return surface->mapTo(&window, inSurface);
    }

    static bool near(const QColor& colour, int r, int g, int b) {
        return colour.isValid() && std::abs(colour.red() - r) < 28 && std::abs(colour.green() - g) < 28 &&
               std::abs(colour.blue() - b) < 28;
    }
};

TEST_F(StreamWindowsOnTheHost, ShowTheHostsWindowAndSendThePersonsInputBack) {
    ASSERT_NO_FATAL_FAILURE(pairAndShowFixture());
    const auto info = fixtureWindow();
    ASSERT_TRUE(info) << "the host never listed the fixture window";
    EXPECT_EQ(StreamWindows::sourceTitle(*link, Source::ofWindow(info->id)), title);
    StreamWindow* window = windows->open(link, Source::ofWindow(info->id), title, info->width, info->height);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle().toStdString(), title);
    const std::uint16_t stream = window->stream();
    std::vector<Input> sent;
    window->view()->onDirect = [&](const Input& input) { sent.push_back(input); };

    // The picture: the fixture's colour in the viewer's own X window.
    const auto pictures = [&]() -> std::uint64_t {
        SurfaceWidget* surface = window->view()->surfaceWidget();
        return surface ? surface->surface()->stats().pictures : 0;
    };
    ASSERT_TRUE(pump([&] { return pictures() > 0; }, 60s)) << "no picture decoded\n" << host->output();
    ASSERT_TRUE(pump([&] {
        return near(windowPixel(*window, pointOf(*window, 0.5, 0.3)), 0x20, 0x40, 0xE0);
    })) << "pixel "
        << windowPixel(*window, pointOf(*window, 0.5, 0.3)).name().toStdString() << " after " << pictures()
        << " pictures";
    ASSERT_TRUE(pump([&] { return link->streams().at(stream).state == StreamInfo::State::live; }))
        << "state " << stateWord(link->streams().at(stream).state) << "\n"
        << host->output();
    EXPECT_TRUE(pump([&] { return !window->view()->overlay()->isVisible(); }));
    int numerator = 0, denominator = 0;
    const QString wid = QString::number(window->winId());

    // A click at a point of the picture lands at the matching point of the host's window: two
    // clicks, so the window's decorations (in the picture, outside the fixture's area) cancel out.
    const auto clickAt = [&](double fx, double fy) -> std::array<int, 4> {
        const std::size_t seen = fixture->output().size();
        const QPoint point = pointOf(*window, fx, fy);
        xdotool({"mousemove", "--window", wid.toStdString(), std::to_string(point.x()),
                 std::to_string(point.y())});
        xdotool({"click", "1"});
        std::array<int, 4> values{};
        const bool landed = pump([&] { return fixture->output().find("CLICK", seen) != std::string::npos; });
        EXPECT_TRUE(landed) << fixture->output() << host->output();
        const std::string out = fixture->output();
        if (landed) {
            std::sscanf(out.c_str() + out.find("CLICK", seen), "CLICK %d %d %d %d", &values[0], &values[1],
                        &values[2], &values[3]);
        }
        return values;
    };
    const auto first = clickAt(0.25, 0.4);
    const auto second = clickAt(0.75, 0.6);
    EXPECT_NEAR(second[0] - first[0], 0.5 * info->width, 8) << fixture->output();
    EXPECT_NEAR(second[1] - first[1], 0.2 * info->height, 8) << fixture->output();
    // Across, the window has no decoration worth counting.
    EXPECT_NEAR(first[0], 0.25 * first[2], 10) << fixture->output();

    // Typed text reaches the host's entry: click into it first, then type in the stream window.
    const QPoint entry = pointOf(*window, 0.5, 0.96);
    const std::size_t beforePress = fixture->output().size();
    xdotool(
        {"mousemove", "--window", wid.toStdString(), std::to_string(entry.x()), std::to_string(entry.y())});
    xdotool({"click", "1"});
    ASSERT_TRUE(pump([&] {
        return std::count_if(sent.begin(), sent.end(),
                             [](const Input& i) { return i.kind == InputKind::up; }) >= 2;
    }));
    // The entry takes the focus as the press reaches it; keys typed before would go elsewhere.
    ASSERT_TRUE(pump([&] { return fixture->output().find("ENTRY PRESS", beforePress) != std::string::npos; }))
        << fixture->output();
    xdotool({"type", "--delay", "60", "hello"});
    ASSERT_TRUE(pump([&] { return fixture->output().find("TEXT [hello]") != std::string::npos; }))
        << fixture->output();

    // A held key: X repeats it as release and press; the host gets n downs and one up.
    sent.clear();
    xdotool({"keydown", "a"});
    const auto downs = [&] {
        return std::count_if(sent.begin(), sent.end(),
                             [](const Input& i) { return i.kind == InputKind::key && i.down == true; });
    };
    const bool repeated = pump([&] { return downs() >= 4; }, 10s);
    xdotool({"keyup", "a"});
    ASSERT_TRUE(repeated) << "no auto-repeat seen";
    ASSERT_TRUE(pump([&] { return !sent.empty() && sent.back().down == false; }));
    const auto n = downs();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const Input& i) { return i.kind == InputKind::key && i.down == false; }),
              1);
    for (const auto& input : sent) {
        EXPECT_EQ(input.usage, 4);
    }
    // The host types the held key at least once (repeats it injects while its input is held back
    // for a raise may merge), never more often than the viewer pressed it.
    EXPECT_TRUE(pump([&] { return fixture->output().find("TEXT [helloa") != std::string::npos; }))
        << fixture->output();
    EXPECT_EQ(fixture->output().find("TEXT [hello" + std::string(static_cast<std::size_t>(n) + 1, 'a')),
              std::string::npos)
        << fixture->output();

    // The window keeps the picture's proportions through its size hints.
    ASSERT_TRUE(readAspectHints(*window, numerator, denominator));
    EXPECT_NEAR(double(numerator) / denominator, double(info->width) / info->height, 0.02);

    // Resizing the window tells the host the new area.
    const auto before = link->viewports().at(stream);
    xdotool({"windowsize", wid.toStdString(), "800", "600"});
    ASSERT_TRUE(pump([&] {
        const auto& now = link->viewports().at(stream);
        return now.width != before.width || now.height != before.height;
    })) << "no updateStream after the resize";

    // Closing it closes the stream on the host.
    xdotool({"windowactivate", "--sync", wid.toStdString()});
    xdotool({"key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(pump([&] { return !link->streams().contains(stream) && windows->windows().empty(); }))
        << "the window never closed";
}

TEST_F(StreamWindowsOnTheHost, TheClickThatActivatesTheWindowIsNotSent) {
    ASSERT_NO_FATAL_FAILURE(pairAndShowFixture());
    const auto info = fixtureWindow();
    ASSERT_TRUE(info) << "the host never listed the fixture window";
    StreamWindow* window = windows->open(link, Source::ofWindow(info->id), title, info->width, info->height);
    ASSERT_TRUE(window);
    const std::uint16_t stream = window->stream();
    std::vector<Input> sent;
    window->view()->onDirect = [&](const Input& input) { sent.push_back(input); };
    ASSERT_TRUE(pump([&] { return link->streams().at(stream).state == StreamInfo::State::live; }, 60s))
        << host->output();
    const QString wid = QString::number(window->winId());

    // Another window takes the activation away.
    QWidget elsewhere;
    elsewhere.setWindowTitle("Elsewhere");
    elsewhere.setGeometry(1200, 100, 300, 200);
    elsewhere.show();
    // Activated only once the window manager has mapped it: a busy machine maps it later than show().
    ASSERT_TRUE(pump([&] { return elsewhere.windowHandle() && elsewhere.windowHandle()->isExposed(); }));
    xdotool({"windowactivate", "--sync", QString::number(elsewhere.winId()).toStdString()});
    ASSERT_TRUE(pump([&] { return elsewhere.isActiveWindow() && !window->isActiveWindow(); }));

    // The person clicks the stream's window: that click only brings it forward.
    const QPoint point = pointOf(*window, 0.5, 0.4);
    xdotool(
        {"mousemove", "--window", wid.toStdString(), std::to_string(point.x()), std::to_string(point.y())});
    xdotool({"click", "1"});
    ASSERT_TRUE(pump([&] { return window->isActiveWindow(); })) << "the click did not activate the window";
    // The next click is theirs and reaches the host.
    xdotool({"mousemove", "--window", wid.toStdString(), std::to_string(point.x() + 4),
             std::to_string(point.y())});
    xdotool({"click", "1"});
    ASSERT_TRUE(pump([&] {
        return std::count_if(sent.begin(), sent.end(),
                             [](const Input& i) { return i.kind == InputKind::up; }) >= 1;
    }));
    EXPECT_EQ(
        std::count_if(sent.begin(), sent.end(), [](const Input& i) { return i.kind == InputKind::down; }), 1);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Input& i) { return i.kind == InputKind::up; }),
              1);
    ASSERT_TRUE(pump([&] { return fixture->output().find("CLICK") != std::string::npos; }))
        << fixture->output();
}

TEST_F(StreamWindowsOnTheHost, ALostHostShowsReconnectingThenConnectAgain) {
    ASSERT_NO_FATAL_FAILURE(pairAndShowFixture());
    const auto info = fixtureWindow();
    ASSERT_TRUE(info);
    StreamWindow* window = windows->open(link, Source::ofWindow(info->id), title, info->width, info->height);
    ASSERT_TRUE(window);
    const std::uint16_t stream = window->stream();
    ASSERT_TRUE(pump([&] { return link->streams().at(stream).state == StreamInfo::State::live; }));
    QPointer<StreamWindow> guard(window);

    host->kill();
    StreamOverlay* overlay = window->view()->overlay();
    ASSERT_TRUE(pump([&] {
        const auto texts = overlay->texts();
        return overlay->isVisible() && !texts.empty() && texts[0].starts_with("Reconnecting to ");
    })) << link->status();
    EXPECT_EQ(overlay->texts()[0], "Reconnecting to " + link->name() + "\u2026");
    EXPECT_FALSE(window->view()->connectAgainButton()->isVisible());

    // Two minutes later the link gives up.
    for (int i = 0; i < 100 && link->phase() != HostLink::Phase::closed; ++i) {
        main.advance(HostLink::retryPause);
        pump([&] { return !link->hasConnection(); }, 2s);
    }
    main.advance(HostLink::retryPeriod);
    ASSERT_TRUE(pump([&] { return link->phase() == HostLink::Phase::closed; })) << phaseName(link->phase());
    ASSERT_TRUE(pump([&] { return window->view()->connectAgainButton()->isVisible(); }));
    EXPECT_EQ(window->view()->connectAgainButton()->text(), "Connect Again");
    ASSERT_TRUE(guard);

    // closeAll takes the window without a message.
    windows->closeAll(link);
    EXPECT_TRUE(windows->windows().empty());
    pump([&] { return guard.isNull(); }, 5s);
    EXPECT_TRUE(guard.isNull());
}

// The host quits as a person quits it (it ends its streams and says goodbye) and starts again on
// the same port: the link is welcomed back, and the window of the stream that ended offers
// "Connect Again"; that, or another press of the same card, shows the picture again in that window.
TEST_F(StreamWindowsOnTheHost, QuitAndReturnShowsTheStreamAgainInItsWindow) {
    ASSERT_NO_FATAL_FAILURE(pairAndShowFixture());
    ASSERT_TRUE(host->waitForSaved(Base64URL::encode(client.fingerprint)));
    const auto info = fixtureWindow();
    ASSERT_TRUE(info);
    StreamWindow* window = windows->open(link, Source::ofWindow(info->id), title, info->width, info->height);
    ASSERT_TRUE(window);
    const std::uint16_t stream = window->stream();
    QPointer<StreamWindow> guard(window);
    const auto pictures = [&]() -> std::uint64_t {
        SurfaceWidget* surface = window->view()->surfaceWidget();
        return surface ? surface->surface()->stats().pictures : 0;
    };
    const auto blue = [&] {
        return near(windowPixel(*window, pointOf(*window, 0.5, 0.3)), 0x20, 0x40, 0xE0);
    };
    const auto showsThePicture = [&] {
        return link->streams().at(stream).state == StreamInfo::State::live && pictures() > 0 &&
               !window->view()->overlay()->isVisible() && blue();
    };
    ASSERT_TRUE(pump(showsThePicture, 60s)) << host->output();

    OndoButton* connectAgain = window->view()->connectAgainButton();
    for (const char* way : {"Connect Again", "the card"}) {
        SCOPED_TRACE(way);
        host->quit();
        ASSERT_TRUE(pump([&] { return link->isRetrying(); }));
        EXPECT_EQ(link->streams().at(stream).state, StreamInfo::State::ended);
        EXPECT_FALSE(connectAgain->isVisible());
        {
            DisplayScope scope(hostDisplay.name());
            host->startAgain();
        }
        ASSERT_TRUE(Testing::retryUntilConnected(main, *link)) << link->status();

        // The window is the one it was, still ended, and now offers to show the stream again.
        ASSERT_TRUE(pump([&] { return connectAgain->isVisible(); }))
            << stateWord(link->streams().at(stream).state);
        const auto texts = window->view()->overlay()->texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Stopped"), texts.end());
        if (std::string_view(way) == "Connect Again") {
            connectAgain->click();
        } else {
            EXPECT_EQ(windows->open(link, Source::ofWindow(info->id), title, info->width, info->height),
                      window);
        }
        ASSERT_TRUE(pump(showsThePicture, 60s)) << stateWord(link->streams().at(stream).state) << "\n"
                                                << host->output();
        EXPECT_FALSE(connectAgain->isVisible());
        ASSERT_TRUE(guard);
        EXPECT_EQ(windows->windows(), std::vector<StreamWindow*>{window});
    }
}

}  // namespace
}  // namespace Pravio
