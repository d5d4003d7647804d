// Glass to glass: a full-screen colour on the host's X server flips, and the time until the
// viewer's window on the viewer's X server shows the new colour is measured, for Pravio (the test
// host program and the stream window) and for TigerVNC (x0vncserver scraping the same display,
// xtigervncviewer beside our window), both watching the same flips in the same run. Pixels are read
// back from the viewer's X server, as a camera on the screen would see them.
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/Defaults.h"
#include "shared/identity/Identity.h"
#include "shared/messages/DisplayInfo.h"
#include "support/DisplayScope.h"
#include "support/ManualExecutor.h"
#include "support/TestIdentity.h"
#include "support/ToolProcess.h"
#include "viewing/HostLink.h"
#include "viewing/Viewer.h"
#include "viewing/qt/StreamView.h"
#include "viewing/qt/StreamWindow.h"
#include "viewing/qt/StreamWindows.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"

namespace {

using namespace Pravio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Testing::DisplayScope;
using Testing::ToolProcess;

// A window covering the host's screen whose colour the bench sets.
class ColourWindow {
public:
    explicit ColourWindow(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {0x000000, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0,
                          screen_->width_in_pixels, screen_->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        sync();
    }
    ~ColourWindow() { xcb_disconnect(connection_); }
    void set(std::uint32_t rgb) {
        xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
        sync();
    }

private:
    void sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_window_t window_ = 0;
};

// Reads single pixels of windows on the viewer's X server.
class PixelProbe {
public:
    PixelProbe() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~PixelProbe() { xcb_disconnect(connection_); }
    std::uint32_t at(xcb_window_t window, int x, int y) {
        auto* reply = xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u),
            nullptr);
        if (!reply) {
            return 0xFFFFFFFF;
        }
        std::uint32_t pixel = 0;
        if (xcb_get_image_data_length(reply) >= 4) {
            std::memcpy(&pixel, xcb_get_image_data(reply), 4);
        }
        free(reply);
        return pixel & 0xFFFFFF;
    }

private:
    xcb_connection_t* connection_;
};

bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 40) {
            return false;
        }
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string valueAfter(const std::string& text, const std::string& prefix) {
    const auto at = text.rfind(prefix);
    if (at == std::string::npos) {
        return {};
    }
    const auto end = text.find('\n', at);
    return end == std::string::npos ? std::string()
                                    : text.substr(at + prefix.size(), end - at - prefix.size());
}

}  // namespace

int main(int argc, char** argv) {
    const auto home = std::filesystem::temp_directory_path() / ("pravio-glass-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const int number = 300 + ::getpid() % 600;
    const std::string hostDisplay = ":" + std::to_string(number);
    ToolProcess server({"Xvfb", hostDisplay, "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
    for (int i = 0; i < 500 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ColourWindow colour(hostDisplay);

    std::unique_ptr<ToolProcess> host;
    std::unique_ptr<ToolProcess> vncServer;
    const int vncPort = 20000 + ::getpid() % 20000;
    {
        DisplayScope scope(hostDisplay);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        ::setenv("PRAVIO_PORT", "0", 1);
        host = std::make_unique<ToolProcess>(std::vector<std::string>{PRAVIO_BENCH_HOST});
        vncServer = std::make_unique<ToolProcess>(
            std::vector<std::string>{"x0vncserver", "-display", hostDisplay, "-SecurityTypes", "None",
                                     "-localhost", "yes", "-rfbport", std::to_string(vncPort)});
    }
    if (!host->waitForOutput("PORT ", 30s)) {
        std::fprintf(stderr, "the host never listened: %s\n", host->output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(100ms);
    const int port = std::stoi(valueAfter(host->output(), "PORT "));

    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    Testing::ManualExecutor main;
    Defaults defaults(home / "viewer.json");
    const auto tls = Testing::makeTestIdentity();
    const Identity client = *Identity::make(tls.privateKey);
    Viewer::Options options;
    options.makeSink = VideoSurface::factory(main);
    options.loadIdentity = [client] { return std::optional<Identity>(client); };
    auto viewer = Viewer::make(defaults, main, std::move(options));
    StreamWindows windows;
    const int listener = viewer->addListener([&] { windows.refresh(); });
    const auto pump = [&](auto done, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            main.runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (done()) {
                return true;
            }
        }
        return false;
    };
    auto link = viewer->connectToAddress("127.0.0.1", static_cast<std::uint16_t>(port));
    if (!pump(
            [&] {
                return link->phase() == HostLink::Phase::pairing &&
                       host->output().find("PAIRING ") != std::string::npos;
            },
            20s)) {
        std::fprintf(stderr, "no pairing: %s\n", host->output().c_str());
        return 1;
    }
    pump([] { return false; }, 100ms);
    link->submitCode(valueAfter(host->output(), "PAIRING "));
    if (!pump([&] { return link->phase() == HostLink::Phase::connected && !link->displays().empty(); },
              20s)) {
        std::fprintf(stderr, "not connected: %s\n", link->status().c_str());
        return 1;
    }
    const DisplayInfo display = link->displays().front();
    StreamWindow* window =
        windows.open(link, Source::ofDisplay(display.id), "Glass", display.width, display.height);
    if (!window) {
        return 1;
    }
    window->move(0, 0);
    ToolProcess vncViewer(
        {"xtigervncviewer", "-SecurityTypes", "None", "127.0.0.1::" + std::to_string(vncPort)});
    ToolProcess search({"xdotool", "search", "--sync", "--onlyvisible", "--name", "TigerVNC"});
    search.waitForExit(30s);
    const std::string found = search.output();
    if (found.empty()) {
        std::fprintf(stderr, "no TigerVNC window: %s\n", vncViewer.output().c_str());
        return 1;
    }
    const auto vncWindow = static_cast<xcb_window_t>(std::stoul(found.substr(0, found.find('\n'))));
    ToolProcess({"xdotool", "windowmove", std::to_string(vncWindow), "1300", "0"}).waitForExit(10s);

    PixelProbe probe;
    const auto ourPixel = [&] {
        SurfaceWidget* surface = window->view()->surfaceWidget();
        if (!surface) {
            return 0xFFFFFFFFu;
        }
        const QPoint point = surface->mapTo(window, QPoint(surface->width() / 2, surface->height() / 2));
        return probe.at(static_cast<xcb_window_t>(window->winId()), point.x(), point.y());
    };
    const auto vncPixel = [&] { return probe.at(vncWindow, 300, 200); };

    const std::uint32_t colours[] = {0xE02020, 0x20E040, 0x2040E0, 0xF0F0F0};
    // Both show the starting colour first.
    colour.set(colours[3]);
    if (!pump([&] { return near(ourPixel(), colours[3]) && near(vncPixel(), colours[3]); }, 30s)) {
        std::fprintf(stderr, "never showed the first colour: %06x %06x\n", ourPixel(), vncPixel());
        return 1;
    }
    std::vector<double> ours, theirs, decoded, arrived;
    for (int flip = 0; flip < 40; ++flip) {
        const std::uint32_t want = colours[flip % 3];
        const auto start = Clock::now();
        colour.set(want);
        std::optional<double> ourTime, theirTime, decodedTime, arrivedTime;
        auto* surfaceWidget = window->view()->surfaceWidget();
        const auto picturesBefore = surfaceWidget ? surfaceWidget->surface()->stats().pictures : 0;
        const auto fedBefore = surfaceWidget ? surfaceWidget->surface()->stats().fed : 0;
        pump(
            [&] {
                const double elapsed =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (!arrivedTime && surfaceWidget && surfaceWidget->surface()->stats().fed > fedBefore) {
                    arrivedTime = elapsed;
                }
                if (!decodedTime && surfaceWidget &&
                    surfaceWidget->surface()->stats().pictures > picturesBefore) {
                    decodedTime = elapsed;
                }
                if (!ourTime && near(ourPixel(), want)) {
                    ourTime = elapsed;
                }
                if (!theirTime && near(vncPixel(), want)) {
                    theirTime = elapsed;
                }
                return ourTime && theirTime;
            },
            3s);
        if (ourTime) {
            ours.push_back(*ourTime);
        }
        if (decodedTime) {
            decoded.push_back(*decodedTime);
        }
        if (arrivedTime) {
            arrived.push_back(*arrivedTime);
        }
        if (theirTime) {
            theirs.push_back(*theirTime);
        }
        pump([] { return false; }, 150ms);
    }
    std::printf(
        "glass to glass over %zu / %zu flips: Pravio median %.1f ms (first frame after the flip arrived "
        "after "
        "%.1f ms, first picture decoded after %.1f ms), TigerVNC median %.1f ms\n",
        ours.size(), theirs.size(), median(ours), median(arrived), median(decoded), median(theirs));
    windows.closeAll(link);
    viewer->removeListener(listener);
    std::printf("BENCH glass_to_glass_pravio_median %.1f ms\n", median(ours));
    std::printf("BENCH glass_to_glass_tigervnc_median %.1f ms\n", median(theirs));
    std::printf("BENCH glass_to_glass_pravio_vs_tigervnc %.3f ratio\n",
                median(theirs) > 0 ? median(ours) / median(theirs) : 0.0);
    link.reset();
    viewer.reset();
    main.runPending();
    return 0;
}
