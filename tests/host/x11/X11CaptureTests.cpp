#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "host/capture/CaptureError.h"
#include "host/x11/ClientGeometry.h"
#include "host/x11/RandRMonitors.h"
#include "host/x11/X11DesktopPlatform.h"
#include "host/x11/X11DisplayCapture.h"
#include "host/x11/X11FrameSources.h"
#include "shared/base/StreamColours.h"
#include "support/LogLines.h"
#include "support/x11/TestWindow.h"

namespace Pravio::X11 {
namespace {

using Testing::eventually;
using Testing::screenColour;
using Testing::TestWindow;

// Collects what a source hands out, from its capture thread.
struct Received {
    std::mutex mutex;
    std::vector<PixelBuffer> frames;
    std::size_t frameCount = 0;
    PixelBuffer firstFrame;  // kept only when asked for
    bool keepFirst = false;
    std::vector<std::string> stops;
    std::optional<std::error_code> started;
    bool keepFrames = true;
    std::set<const std::uint8_t*> planes;

    void attach(FrameSource& source) {
        source.onFrame = [this](PixelBuffer buffer) {
            std::lock_guard lock(mutex);
            ++frameCount;
            planes.insert(buffer.plane(0));
            if (keepFirst && !firstFrame) {
                // A copy: the capture's own picture goes back to its pool.
                firstFrame = PixelBuffer::make(PixelFormat::bgra, buffer.width(), buffer.height());
                for (int y = 0; y < buffer.height(); ++y) {
                    std::memcpy(firstFrame.plane(0) + std::ptrdiff_t(y) * firstFrame.stride(0),
                                buffer.plane(0) + std::ptrdiff_t(y) * buffer.stride(0),
                                std::size_t(buffer.width()) * 4);
                }
            }
            // Only the newest is kept: a consumer that holds more than the queue depth stalls capture.
            if (keepFrames) {
                frames.assign(1, std::move(buffer));
            }
        };
        source.onStopped = [this](std::string reason) {
            std::lock_guard lock(mutex);
            stops.push_back(std::move(reason));
        };
    }
    void start(FrameSource& source) {
        attach(source);
        source.start([this](std::error_code error) {
            std::lock_guard lock(mutex);
            started = error;
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frameCount;
    }
    PixelBuffer last() {
        std::lock_guard lock(mutex);
        return frames.empty() ? PixelBuffer() : frames.back();
    }
    std::vector<std::string> stopped() {
        std::lock_guard lock(mutex);
        return stops;
    }
};

std::uint32_t pixelAt(const PixelBuffer& buffer, int x, int y) {
    std::uint32_t value;
    std::memcpy(&value, buffer.plane(0) + y * buffer.stride(0) + x * 4, 4);
    return value;  // 0xAARRGGBB from B G R A in memory
}

// Scaling may round each channel by a step or two. Alpha is left out: a picture at the source's own
// size keeps whatever the server holds in the padding byte.
bool isNear(std::uint32_t pixel, std::uint32_t colour) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int((pixel >> shift) & 0xFF);
        const int b = int((colour >> shift) & 0xFF);
        if (std::abs(a - b) > 2) {
            return false;
        }
    }
    return true;
}

// Every pixel at a grid of probe points is `colour`.
bool isFilledWith(const PixelBuffer& buffer, std::uint32_t colour) {
    if (!buffer) {
        return false;
    }
    for (int y = 0; y < buffer.height(); y += std::max(1, buffer.height() / 7)) {
        for (int x = 0; x < buffer.width(); x += std::max(1, buffer.width() / 7)) {
            if (!isNear(pixelAt(buffer, x, y), colour)) {
                return false;
            }
        }
    }
    return true;
}

ShareableWindow record(xcb_window_t id, ScreenRect frame) {
    ShareableWindow window;
    window.windowID = id;
    window.frame = frame;
    window.isOnScreen = true;
    return window;
}

// A source of `window`, drawn over `display` and cut out where `frame` lies, or on its own.
std::shared_ptr<FrameSource> ofWindow(const std::shared_ptr<X11FrameSources>& sources,
                                      const ShareableWindow& window,
                                      const std::optional<ShareableDisplay>& display, ScreenRect frame,
                                      int fps, int width, int height) {
    return sources->makeFrameSource(
        {.source = Source::ofWindow(window.windowID), .rect = frame, .window = window, .display = display},
        fps, width, height);
}

std::shared_ptr<FrameSource> ofDisplay(const std::shared_ptr<X11FrameSources>& sources,
                                       const ShareableDisplay& display, int fps, int width, int height) {
    return sources->makeFrameSource(
        {.source = Source::ofDisplay(display.displayID), .rect = display.frame, .display = display}, fps,
        width, height);
}

ShareableDisplay wholeScreen(X11Connection& connection) {
    const RandRMonitor first = RandRMonitors::list(connection).back();
    return ShareableDisplay{first.name, int(first.frame.width), int(first.frame.height), first.frame};
}

// A RandR monitor of the test's own over a quiet part of the screen, gone with the test.
struct TestMonitor {
    std::string name;
    std::optional<ShareableDisplay> display;
    TestMonitor(const std::string& prefix, int x, int y, int width, int height)
        : name(prefix + std::to_string(getpid())) {
        const std::string geometry = std::to_string(width) + "/50x" + std::to_string(height) + "/40+" +
                                     std::to_string(x) + "+" + std::to_string(y);
        if (std::system(("xrandr --setmonitor " + name + " " + geometry + " none").c_str()) != 0) {
            return;
        }
        auto connection = X11Connection::open();
        for (const RandRMonitor& monitor : RandRMonitors::list(*connection)) {
            if (monitor.label == name) {
                display = ShareableDisplay{monitor.name, width, height, monitor.frame};
            }
        }
    }
    ~TestMonitor() { std::system(("xrandr --delmonitor " + name + " >/dev/null 2>&1").c_str()); }
};

TEST(X11CaptureStream, WindowGivesTheRequestedSizeAndColoursAndOnlyChangedPictures) {
    TestWindow window({.x = 300, .y = 260, .width = 240, .height = 160, .colour = 0xFF0000});
    ASSERT_TRUE(window.isManaged());
    auto geometry = ClientGeometry::read(window.connection(), window.id());
    ASSERT_TRUE(geometry);
    auto sources = X11FrameSources::make();
    const ShareableDisplay display = wholeScreen(window.connection());

    // Cut to the client area through the display: every pixel is the window's own colour, at a
    // size other than the window's so scaling is exercised.
    ScreenRect client{0, 0, 240, 160};
    {
        Reply<xcb_translate_coordinates_reply_t> at(
            xcb_translate_coordinates_reply(window.connection().get(),
                                            xcb_translate_coordinates(window.connection().get(), window.id(),
                                                                      window.connection().root(), 0, 0),
                                            nullptr));
        ASSERT_TRUE(at);
        client.x = at->dst_x;
        client.y = at->dst_y;
    }
    auto source = ofWindow(sources, record(window.id(), geometry->frame), display, client, 30, 120, 80);
    // A crop moved before the start is not taken: the first picture is of the crop made with the
    // source, not of a part of the display where the window isn't.
    source->updateCrop({client.x + 1000, client.y, client.width, client.height});
    Received received;
    received.start(*source);
    ASSERT_TRUE(eventually([&] { return received.count() >= 1; }));
    EXPECT_EQ(received.started, std::error_code());
    PixelBuffer first = received.last();
    EXPECT_EQ(first.width(), 120);
    EXPECT_EQ(first.height(), 80);
    EXPECT_TRUE(isFilledWith(first, 0xFF0000)) << std::hex << pixelAt(first, 60, 40);

    window.fill(0x0000FF);
    ASSERT_TRUE(eventually([&] { return isFilledWith(received.last(), 0x0000FF); }));

    // Nothing changes: nothing more leaves capture.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t settled = received.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(received.count(), settled);

    // A window moved under a fixed crop leaves the black background behind.
    window.move(int(geometry->toplevelFrame.x) + 120, int(geometry->toplevelFrame.y));
    ASSERT_TRUE(eventually([&] {
        PixelBuffer last = received.last();
        return last && pixelAt(last, 2, 40) == 0xFF000000 && isNear(pixelAt(last, 118, 40), 0x0000FF);
    }));
    // Moving the crop after it brings the whole window back.
    const ScreenRect moved = ClientGeometry::read(window.connection(), window.id())->frame;
    source->updateCrop({client.x + (moved.x - geometry->frame.x), client.y + (moved.y - geometry->frame.y),
                        client.width, client.height});
    ASSERT_TRUE(eventually([&] { return isFilledWith(received.last(), 0x0000FF); }));
    source->stop();
}

TEST(X11CaptureStream, WindowOnItsOwnScalesToFitAndKeepsThePoolBounded) {
    TestWindow window({.x = 600, .y = 260, .width = 200, .height = 100, .colour = 0x00FF00});
    ASSERT_TRUE(window.isManaged());
    auto geometry = ClientGeometry::read(window.connection(), window.id());
    ASSERT_TRUE(geometry);
    auto source = ofWindow(X11FrameSources::make(), record(window.id(), geometry->frame), std::nullopt,
                           geometry->frame, 60, 400, 400);
    Received received;
    received.keepFrames = false;
    received.start(*source);
    ASSERT_TRUE(eventually([&] { return received.count() >= 1; }));
    for (int i = 0; i < 40; ++i) {
        const std::size_t before = received.count();
        window.fill(i % 2 ? 0x00FF00 : 0x00FE00);
        ASSERT_TRUE(eventually([&] { return received.count() > before; }));
    }
    {
        std::lock_guard lock(received.mutex);
        EXPECT_LE(received.planes.size(), 7u);
        received.keepFrames = true;
    }
    // A window on its own has no crop to move: it stays whole in the picture.
    source->updateCrop({0, 0, 20, 20});
    window.fill(0x112233);
    ASSERT_TRUE(eventually([&] {
        PixelBuffer last = received.last();
        return last && isNear(pixelAt(last, 200, 200), 0x112233);
    })) << std::hex
        << pixelAt(received.last(), 200, 200) << " " << std::dec << received.count();
    // A wide window in a square picture: black bands above and below, the window in between.
    PixelBuffer last = received.last();
    EXPECT_EQ(last.width(), 400);
    EXPECT_EQ(last.height(), 400);
    EXPECT_EQ(pixelAt(last, 200, 2), 0xFF000000u);
    EXPECT_EQ(pixelAt(last, 200, 397), 0xFF000000u);
    source->stop();
}

// At one picture a second a fixed timer would hold the second of two quick changes for a whole
// second; capture on damage takes both at once from the allowance, and nothing while all is still.
TEST(X11CaptureStream, DamageIsCapturedAsItComesAndStillnessCapturesNothing) {
    TestWindow window({.x = 620, .y = 480, .width = 160, .height = 120, .colour = 0x204060});
    ASSERT_TRUE(window.isManaged());
    auto geometry = ClientGeometry::read(window.connection(), window.id());
    ASSERT_TRUE(geometry);
    auto source = ofWindow(X11FrameSources::make(), record(window.id(), geometry->frame), std::nullopt,
                           geometry->frame, 1, 160, 120);
    Received received;
    received.start(*source);
    // The picture holds the frame too: only its middle is the window's colour.
    const auto shows = [&](std::uint32_t colour) {
        const PixelBuffer last = received.last();
        return last && isNear(pixelAt(last, 80, 60), colour);
    };
    ASSERT_TRUE(eventually([&] { return shows(0x204060); }));
    // Let the allowance fill up again (two pictures at one a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    const std::size_t settled = received.count();
    EXPECT_LE(settled, 2u);

    const auto start = std::chrono::steady_clock::now();
    window.fill(0x00C000);
    ASSERT_TRUE(eventually([&] { return shows(0x00C000); }));
    window.fill(0xC00000);
    ASSERT_TRUE(eventually([&] { return shows(0xC00000); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(received.count(), settled + 2);

    // The allowance is spent: a third change waits for it and still arrives.
    window.fill(0x0000C0);
    ASSERT_TRUE(eventually([&] { return shows(0x0000C0); }));
    const std::size_t still = received.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(received.count(), still);
    source->stop();
}

// Damage without pause never lifts the rate above the stream's own: at most the allowance of two
// plus one picture per 1/fps, and pictures keep coming all the while, also when damage arrives
// while a picture is being read.
TEST(X11CaptureStream, AFloodOfDamageIsHeldToTheStreamsRate) {
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "display" : "window");
        // A display's pictures come often enough that some damage arrives while one is read.
        const int fps = display ? 30 : 5;
        TestMonitor monitor("PravioFlood", 1500, 500, 800, 600);
        ASSERT_TRUE(monitor.display);
        TestWindow window({.x = display ? 1480 : 820,
                           .y = display ? 460 : 480,
                           .width = display ? 860 : 120,
                           .height = display ? 680 : 90,
                           .colour = 0x101010});
        ASSERT_TRUE(window.isManaged());
        auto geometry = ClientGeometry::read(window.connection(), window.id());
        ASSERT_TRUE(geometry);
        auto source = display ? ofDisplay(X11FrameSources::make(), *monitor.display, fps, 120, 90)
                              : ofWindow(X11FrameSources::make(), record(window.id(), geometry->frame),
                                         std::nullopt, geometry->frame, fps, 120, 90);
        Received received;
        received.keepFrames = false;
        received.start(*source);
        ASSERT_TRUE(eventually([&] { return received.count() >= 1; }));
        const std::size_t before = received.count();
        const auto start = std::chrono::steady_clock::now();
        std::size_t halfway = 0;
        for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(2); ++i) {
            window.fill(i % 2 ? 0x101010 : 0x202020);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!halfway && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
                halfway = received.count();
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t taken = received.count() - before;
        EXPECT_LE(double(taken), 2 + seconds * fps + 1) << taken << " in " << seconds << " s";
        // At least half the rate in the second half too: a capture that lost track of the damage
        // would have stopped.
        const std::size_t late = received.count() - halfway;
        EXPECT_GE(double(late), (seconds - 1) * fps / 2) << late << " in the last " << seconds - 1 << " s";
        source->stop();
    }
}

// Without a compositor a covered window's pixmap first holds what covers it, until its client has
// painted what the server exposed: no picture of the stream, the first included, shows the other
// window, alone or through its display.
TEST(X11CaptureStream, CoveredWindowShowsItsOwnPixelsFromTheFirstPicture) {
    using namespace std::chrono_literals;
    TestWindow under(
        {.x = 1700, .y = 700, .width = 300, .height = 200, .colour = 0x2266AA, .paintDelay = 150ms});
    ASSERT_TRUE(under.isManaged());
    ASSERT_TRUE(eventually([&] { return screenColour(under.connection(), 1850, 800) == 0x2266AA; }));
    TestWindow over({.x = 1750, .y = 740, .width = 400, .height = 300, .colour = 0xCC3300});
    ASSERT_TRUE(over.isManaged());
    ASSERT_TRUE(eventually([&] { return screenColour(under.connection(), 1850, 800) == 0xCC3300; }));
    auto geometry = ClientGeometry::read(under.connection(), under.id());
    ASSERT_TRUE(geometry);
    const ShareableDisplay display = wholeScreen(under.connection());
    const ScreenRect client{1700, 700, 300, 200};
    const ScreenRect crop{client.x - display.frame.x, client.y - display.frame.y, client.width,
                          client.height};
    const auto sources = X11FrameSources::make();
    const struct Case {
        const char* name;
        std::shared_ptr<FrameSource> source;
    } cases[] = {
        {"window alone",
         ofWindow(sources, record(under.id(), geometry->frame), std::nullopt, geometry->frame, 30, 150, 100)},
        {"window by display",
         ofWindow(sources, record(under.id(), geometry->frame), display, crop, 30, 150, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        received.keepFirst = true;
        received.start(*c.source);
        ASSERT_TRUE(eventually([&] { return received.count() >= 1; }));
        PixelBuffer first;
        {
            std::lock_guard lock(received.mutex);
            first = received.firstFrame;
        }
        ASSERT_TRUE(first);
        EXPECT_TRUE(isNear(pixelAt(first, 75, 60), 0x2266AA)) << std::hex << pixelAt(first, 75, 60);
        c.source->stop();
        // What covers it stays on the screen.
        EXPECT_EQ(screenColour(under.connection(), 1850, 800), 0xCC3300u);
    }
}

// A source stopped by its owner hands out nothing more and reports nothing, whatever becomes of
// the window.
TEST(X11CaptureStream, UnmappingSuspendsAndDestroyingEndsWithWindowClosed) {
    Testing::LogLines log;
    TestWindow window({.x = 900, .y = 260, .width = 160, .height = 100, .colour = 0x808080});
    ASSERT_TRUE(window.isManaged());
    auto geometry = ClientGeometry::read(window.connection(), window.id());
    ASSERT_TRUE(geometry);
    const auto sources = X11FrameSources::make();
    auto source =
        ofWindow(sources, record(window.id(), geometry->frame), std::nullopt, geometry->frame, 60, 160, 100);
    auto stopped =
        ofWindow(sources, record(window.id(), geometry->frame), std::nullopt, geometry->frame, 60, 80, 50);
    Received received, stoppedReceived;
    received.start(*source);
    stoppedReceived.start(*stopped);
    ASSERT_TRUE(eventually([&] { return received.count() >= 1 && stoppedReceived.count() >= 1; }));
    stopped->stop();
    stopped->stop();
    const std::size_t stoppedAt = stoppedReceived.count();
    // The first working picture is not worth a line; every change after it is, once.
    EXPECT_TRUE(log.matching("Capture: frame status").empty());

    std::vector<std::string> statuses;
    for (const std::uint32_t colour : {0x606060u, 0x404040u}) {
        window.unmap();
        statuses.push_back("Capture: frame status suspended");
        ASSERT_TRUE(eventually([&] { return log.matching("Capture: frame status") == statuses; }));
        const std::size_t hidden = received.count();
        window.map();
        window.fill(colour);
        ASSERT_TRUE(eventually([&] { return received.count() > hidden; }));
        statuses.push_back("Capture: frame status working");
        ASSERT_TRUE(eventually([&] { return log.matching("Capture: frame status") == statuses; }));
    }

    window.destroy();
    ASSERT_TRUE(eventually([&] { return !received.stopped().empty(); }));
    const std::size_t atStop = received.count();
    EXPECT_EQ(received.stopped(), std::vector<std::string>{"windowClosed"});
    EXPECT_EQ(log.matching("Capture stopped: ").size(), 1u);
    // Stopping after the stop report is harmless and reports nothing more.
    source->stop();
    source->stop();
    EXPECT_EQ(received.stopped(), std::vector<std::string>{"windowClosed"});
    EXPECT_EQ(received.count(), atStop);
    EXPECT_TRUE(stoppedReceived.stopped().empty());
    EXPECT_EQ(stoppedReceived.count(), stoppedAt);
}

// Each start says what it captures and how the start went, a crop in whole points; a picture size
// no capture can make fails the start at once, before any capture is asked for.
TEST(X11CaptureStream, StartsAreLoggedAndSizesThatCantBeCapturedFailThem) {
    Testing::LogLines log;
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    const ShareableDisplay display = wholeScreen(*connection);
    const ShareableWindow window = record(connection->root(), display.frame);
    const ScreenRect crop{display.frame.x + 10.7, display.frame.y + 20.2, 120.7, 80.9};
    const auto sources = X11FrameSources::make();
    const std::error_code ok, failed = CaptureError::failedToStart;
    const struct Case {
        const char* name;
        std::shared_ptr<FrameSource> source;
        std::error_code started;
        const char* size;
    } cases[] = {
        {"window by display", ofWindow(sources, window, display, crop, 30, 120, 80), ok, "120\u00d780"},
        {"window alone", ofWindow(sources, window, std::nullopt, display.frame, 30, 64, 40), ok,
         "64\u00d740"},
        {"display", ofDisplay(sources, display, 30, 96, 54), ok, "96\u00d754"},
        {"display without width", ofDisplay(sources, display, 30, 0, 100), failed, "0\u00d7100"},
        {"display too tall", ofDisplay(sources, display, 30, 100, 16385), failed, "100\u00d716385"},
        {"window too wide", ofWindow(sources, window, std::nullopt, display.frame, 30, 16385, 100), failed,
         "16385\u00d7100"},
        {"window by display without height", ofWindow(sources, window, display, crop, 30, 100, 0), failed,
         "100\u00d70"},
    };
    std::vector<std::string> creating;
    Received receivers[std::size(cases)];  // until the end: a stopped source may still be handing one out
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Received& received = receivers[i];
        ASSERT_TRUE(c.source) << c.name;
        received.start(*c.source);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(received.mutex);
            return received.started.has_value();
        })) << c.name;
        EXPECT_EQ(received.started, c.started) << c.name;
        c.source->stop();
        creating.push_back(std::string("Capture: creating stream ") + c.size);
    }
    EXPECT_EQ(log.matching("Capture: window by display"),
              std::vector<std::string>(2, "Capture: window by display, crop 10,20 120\u00d780"));
    EXPECT_EQ(log.matching("Capture: creating stream"), creating);
    EXPECT_EQ(log.matching("Capture: starting").size(), 3u);
    EXPECT_EQ(log.matching("Capture: started ok").size(), 3u);
}

TEST(X11CaptureStream, WindowGoneBeforeCaptureEndsWithWindowClosed) {
    // An id from our own connection's range that names no window: no other client can take it
    // while the connection stays open.
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    const xcb_window_t gone = xcb_generate_id(connection->get());
    const ScreenRect frame{40, 700, 100, 80};
    auto source = ofWindow(X11FrameSources::make(), record(gone, frame), std::nullopt, frame, 60, 100, 80);
    Received received;
    received.start(*source);
    ASSERT_TRUE(eventually([&] { return !received.stopped().empty(); }));
    EXPECT_EQ(received.started, std::error_code());
    EXPECT_EQ(received.stopped(), std::vector<std::string>{"windowClosed"});
    EXPECT_EQ(received.count(), 0u);
}

TEST(X11CaptureStream, SecondMonitorIsCapturedAndItsRemovalEndsTheStream) {
    const std::string name = "PravioCap" + std::to_string(getpid());
    ASSERT_EQ(std::system(("xrandr --setmonitor " + name + " 200/50x150/40+2300+1250 none").c_str()), 0);
    TestWindow cover({.x = 2250, .y = 1200, .width = 300, .height = 230, .colour = 0x00C000});
    ASSERT_TRUE(cover.isManaged());
    std::optional<ShareableDisplay> display;
    for (const RandRMonitor& monitor : RandRMonitors::list(cover.connection())) {
        if (monitor.label == name) {
            display = ShareableDisplay{monitor.name, 200, 150, monitor.frame};
        }
    }
    ASSERT_TRUE(display);
    EXPECT_EQ(display->frame, (ScreenRect{2300, 1250, 200, 150}));

    auto source = ofDisplay(X11FrameSources::make(), *display, 30, 100, 75);
    Received received;
    received.start(*source);
    ASSERT_TRUE(eventually([&] { return isFilledWith(received.last(), 0x00C000); }));
    EXPECT_EQ(received.last().width(), 100);
    EXPECT_EQ(received.last().height(), 75);
    // At the monitor's own size the server writes the picture in place.
    auto unscaled = ofDisplay(X11FrameSources::make(), *display, 30, 200, 150);
    Received whole;
    whole.start(*unscaled);
    ASSERT_TRUE(eventually([&] { return isFilledWith(whole.last(), 0x00C000); }));
    unscaled->stop();

    ASSERT_EQ(std::system(("xrandr --delmonitor " + name).c_str()), 0);
    ASSERT_TRUE(eventually([&] { return !received.stopped().empty(); }));
    EXPECT_EQ(received.stopped(), std::vector<std::string>{"displayRemoved"});
    // The source stopped before the monitor went hears nothing of it.
    EXPECT_TRUE(whole.stopped().empty());
}

// Pixels of the colour both test windows are filled with that lie outside `allowed` (root
// coordinates), in a picture of the whole of `display`.
int strayMagenta(const PixelBuffer& picture, const ShareableDisplay& display, ScreenRect allowed) {
    const double sx = picture.width() / display.frame.width;
    const double sy = picture.height() / display.frame.height;
    int stray = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const std::uint32_t p = pixelAt(picture, x, y);
            const bool magenta = ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) > 180;
            const double rootX = display.frame.x + (x + 0.5) / sx, rootY = display.frame.y + (y + 0.5) / sy;
            stray += magenta && !(rootX >= allowed.x - 2 && rootX < allowed.maxX() + 2 &&
                                  rootY >= allowed.y - 2 && rootY < allowed.maxY() + 2);
        }
    }
    return stray;
}

// The pairing panel and every other window of this process must never travel in a mirrored
// display, however it moves; a window of another process in the same colour does.
TEST(X11CaptureStream, DisplayPicturesLeaveOutThisProcesssWindows) {
    TestWindow ours({.x = 1500,
                     .y = 700,
                     .width = 260,
                     .height = 180,
                     .colour = 0xFF00FF,
                     .pid = static_cast<std::uint32_t>(getpid())});
    TestWindow theirs({.x = 1900, .y = 700, .width = 260, .height = 180, .colour = 0xFF00FF, .pid = 1});
    ASSERT_TRUE(ours.isManaged());
    ASSERT_TRUE(theirs.isManaged());
    const ShareableDisplay display = wholeScreen(ours.connection());
    const ScreenRect control = ClientGeometry::read(theirs.connection(), theirs.id())->toplevelFrame;
    const auto seesControl = [display, control](const PixelBuffer& picture) {
        const double s = picture.width() / display.frame.width;
        const std::uint32_t p = pixelAt(picture, int((control.x + control.width / 2 - display.frame.x) * s),
                                        int((control.y + control.height / 2 - display.frame.y) * s));
        return isNear(p, 0xFF00FF);
    };

    const int width = int(display.frame.width) / 2, height = int(display.frame.height) / 2;
    auto source = ofDisplay(X11FrameSources::make(), display, 30, width, height);
    struct Seen {
        std::mutex mutex;
        int frames = 0, leaks = 0;
        bool controlSeen = false;
    };
    // Held by the source too: a picture it is looking at as it stops may be looked at after the test.
    const auto seen = std::make_shared<Seen>();
    source->onFrame = [seen, display, control, seesControl](PixelBuffer picture) {
        const int stray = strayMagenta(picture, display, control);
        std::lock_guard lock(seen->mutex);
        ++seen->frames;
        seen->leaks += stray > 0;
        seen->controlSeen = seen->controlSeen || seesControl(picture);
    };
    source->start([](std::error_code) {});
    const auto counted = [&] {
        std::lock_guard lock(seen->mutex);
        return std::tuple{seen->frames, seen->leaks, seen->controlSeen};
    };
    ASSERT_TRUE(eventually([&] { return std::get<2>(counted()); }));
    // Moved, repainted, unmapped and mapped again: no picture on the way shows it.
    for (int step = 0; step < 4; ++step) {
        const int before = std::get<0>(counted());
        if (step == 2) {
            ours.unmap();
            ours.map();
        } else {
            ours.move(1200 + step * 150, 450 + step * 200);
            ours.fill(0xFF00FF);
        }
        ASSERT_TRUE(eventually([&] { return std::get<0>(counted()) > before; })) << "step " << step;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // and whatever follows it
    }
    source->stop();
    EXPECT_EQ(std::get<1>(counted()), 0) << "of " << std::get<0>(counted()) << " pictures";

    // The display's thumbnail leaves it out too.
    X11DesktopPlatform platform;
    const PixelBuffer thumbnail = platform.displayImage(display, {}, 480, 270);
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(seesControl(thumbnail));
    EXPECT_EQ(strayMagenta(thumbnail, display, control), 0);
}

// An encoder's capture comes as I420 scaled from the source size, and this process's windows are
// painted out of it just as out of BGRA pictures.
TEST(X11CaptureStream, I420PicturesMatchTheScreenAndLeaveOutThisProcesssWindows) {
    TestWindow ours({.x = 1300,
                     .y = 820,
                     .width = 240,
                     .height = 160,
                     .colour = 0x00FFFF,
                     .pid = static_cast<std::uint32_t>(getpid())});
    TestWindow theirs({.x = 1650, .y = 820, .width = 240, .height = 160, .colour = 0x00FFFF, .pid = 1});
    ASSERT_TRUE(ours.isManaged());
    ASSERT_TRUE(theirs.isManaged());
    const ShareableDisplay display = wholeScreen(ours.connection());
    const auto centre = [&](TestWindow& window) {
        const ScreenRect frame = ClientGeometry::read(window.connection(), window.id())->toplevelFrame;
        return std::pair{frame.x + frame.width / 2 - display.frame.x,
                         frame.y + frame.height / 2 - display.frame.y};
    };
    // Cyan as the converter gives it: Y, U, V.
    const std::array<std::uint8_t, 3> cyan = StreamColours::ycbcrOf(0x00, 0xFF, 0xFF);
    const auto isCyanAt = [&](const PixelBuffer& picture, std::pair<double, double> at) {
        const double s = picture.width() / display.frame.width;
        const int x = int(at.first * s), y = int(at.second * s);
        const int values[3] = {picture.plane(0)[y * picture.stride(0) + x],
                               picture.plane(1)[y / 2 * picture.stride(1) + x / 2],
                               picture.plane(2)[y / 2 * picture.stride(2) + x / 2]};
        for (int i = 0; i < 3; ++i) {
            if (std::abs(values[i] - int(cyan[i])) > 3) {
                return false;
            }
        }
        return true;
    };

    auto source = ofDisplay(X11FrameSources::make(), display, 30, int(display.frame.width) * 3 / 4,
                            int(display.frame.height) * 3 / 4);
    source->preferredFormat = PixelFormat::i420;
    Received received;
    received.start(*source);
    ASSERT_TRUE(eventually([&] {
        const PixelBuffer last = received.last();
        return last && isCyanAt(last, centre(theirs));
    }));
    const PixelBuffer last = received.last();
    EXPECT_EQ(last.format(), PixelFormat::i420);
    EXPECT_EQ(last.width(), int(display.frame.width) * 3 / 4);
    EXPECT_FALSE(isCyanAt(last, centre(ours)));
    source->stop();
}

// The client area of a window, root coordinates.
ScreenRect clientRect(TestWindow& window) {
    xcb_connection_t* c = window.connection().get();
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window.id(), window.connection().root(), 0, 0), nullptr));
    Reply<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window.id()), nullptr));
    if (!origin || !size) {
        return {};
    }
    return ScreenRect{double(origin->dst_x), double(origin->dst_y), double(size->width),
                      double(size->height)};
}

// Every stream of one monitor is fed by one capture; each gets its own size, and the capture goes
// on for the others when one stream ends, and goes with the last.
TEST(X11DisplayCapture, OneCaptureServesStreamsOfDifferentSizesAndOutlivesOneOfThem) {
    TestMonitor monitor("PravioShared", 1700, 1150, 240, 160);
    ASSERT_TRUE(monitor.display);
    TestWindow cover({.x = 1650, .y = 1100, .width = 340, .height = 260, .colour = 0x3060C0});
    ASSERT_TRUE(cover.isManaged());
    const auto sources = X11FrameSources::make();
    // A source stopped before it started never asked for a capture.
    ofDisplay(sources, *monitor.display, 30, 120, 80)->stop();
    EXPECT_EQ(sources->captureCount(), 0u);
    auto half = ofDisplay(sources, *monitor.display, 30, 120, 80);
    auto quarter = ofDisplay(sources, *monitor.display, 30, 60, 40);
    Received halves, quarters;
    halves.start(*half);
    quarters.start(*quarter);
    ASSERT_TRUE(eventually([&] { return isFilledWith(halves.last(), 0x3060C0); }));
    ASSERT_TRUE(eventually([&] { return isFilledWith(quarters.last(), 0x3060C0); }));
    EXPECT_EQ(halves.last().width(), 120);
    EXPECT_EQ(quarters.last().width(), 60);
    EXPECT_EQ(quarters.last().height(), 40);
    EXPECT_EQ(sources->captureCount(), 1u);

    half->stop();
    cover.fill(0xC06030);
    ASSERT_TRUE(eventually([&] { return isFilledWith(quarters.last(), 0xC06030); }));
    EXPECT_FALSE(isFilledWith(halves.last(), 0xC06030));
    EXPECT_EQ(sources->captureCount(), 1u);
    // A stream that joins the running capture gets a picture at once, though nothing changed.
    auto whole = ofDisplay(sources, *monitor.display, 30, 240, 160);
    Received wholes;
    wholes.start(*whole);
    ASSERT_TRUE(eventually([&] { return isFilledWith(wholes.last(), 0xC06030); }));
    EXPECT_EQ(sources->captureCount(), 1u);
    EXPECT_TRUE(halves.stopped().empty());
    EXPECT_TRUE(quarters.stopped().empty());

    quarter->stop();
    whole->stop();
    EXPECT_TRUE(eventually([&] { return sources->captureCount() == 0; }));
}

// A stream whose consumer asks for its pictures, alone on its capture, and a stream of a capture of
// its own that takes every picture and so shows when the server drew a change; both have had their
// first picture, which needs no asking.
struct AskingStream {
    TestMonitor monitor;
    TestWindow cover{{.x = 1650, .y = 1100, .width = 340, .height = 260, .colour = 0x3060C0}};
    const std::shared_ptr<X11FrameSources> sources = X11FrameSources::make();
    std::shared_ptr<FrameSource> asking;
    std::shared_ptr<FrameSource> watching;
    Received asked, watched;

    explicit AskingStream(const std::string& name) : monitor(name, 1700, 1150, 240, 160) {}
    ~AskingStream() {
        if (asking) {
            asking->stop();
            watching->stop();
        }
    }
    bool start() {
        if (!monitor.display || !cover.isManaged()) {
            return false;
        }
        asking = ofDisplay(sources, *monitor.display, 60, 120, 80);
        asking->asksForPictures = true;
        watching = ofDisplay(X11FrameSources::make(), *monitor.display, 60, 120, 80);
        watched.start(*watching);
        if (!eventually([&] { return isFilledWith(watched.last(), 0x3060C0); })) {
            return false;
        }
        asked.start(*asking);
        return eventually([&] { return isFilledWith(asked.last(), 0x3060C0); }) && asked.count() == 1;
    }
    // True once the server drew it.
    bool paint(std::uint32_t colour) {
        cover.fill(colour);
        return eventually([&] { return isFilledWith(watched.last(), colour); });
    }
    bool handed(std::uint32_t colour) {
        return eventually([&] { return isFilledWith(asked.last(), colour); });
    }
    std::shared_ptr<X11DisplayCapture> capture() {
        CaptureFilter filter;
        filter.display = *monitor.display;
        return sources->displayCapture(filter);
    }
};

// The asking stream is given no picture between asks, however much changes, and when it asks it
// is given the newest state at once: the last change of a burst is never lost.
TEST(X11DisplayCapture, AStreamThatAsksIsGivenTheNewestPictureOnlyWhenItAsks) {
    AskingStream streams("PravioAsked");
    ASSERT_TRUE(streams.start());
    const std::uint32_t burst[] = {0xC06030, 0x30C060, 0x6030C0};
    for (const std::uint32_t colour : burst) {
        ASSERT_TRUE(streams.paint(colour));
    }
    EXPECT_EQ(streams.asked.count(), 1u) << "nothing is handed to a consumer that did not ask";
    streams.asking->askForPicture();
    ASSERT_TRUE(streams.handed(burst[2]));
    EXPECT_EQ(streams.asked.count(), 2u);

    // Asked with nothing to show, the stream is given the next change as soon as it comes.
    streams.asking->askForPicture();
    ASSERT_TRUE(streams.paint(0x909090));
    ASSERT_TRUE(streams.handed(0x909090));
    EXPECT_EQ(streams.asked.count(), 3u);
}

// The first change that lands while an asking stream's consumer is busy is grabbed at once and
// handed as it is when the consumer asks. Where more changed meanwhile, the ask brings it up to
// date; from then on changes wait for the ask, one grab each, until an ask finds nothing new.
TEST(X11DisplayCapture, AChangeWhileTheConsumerIsBusyIsGrabbedBeforeItAsks) {
    AskingStream streams("PravioReady");
    ASSERT_TRUE(streams.start());
    const auto capture = streams.capture();
    FrameSource& asking = *streams.asking;

    std::uint64_t grabs = capture->grabs();
    ASSERT_TRUE(streams.paint(0xC06030));
    ASSERT_TRUE(eventually([&] { return capture->grabs() == grabs + 1; }))
        << "a change that lands while the consumer is busy is grabbed before it asks";
    EXPECT_EQ(streams.asked.count(), 1u);
    asking.askForPicture();
    ASSERT_TRUE(streams.handed(0xC06030));
    EXPECT_EQ(capture->grabs(), grabs + 1) << "the picture kept ready is handed as it is";

    grabs = capture->grabs();
    ASSERT_TRUE(streams.paint(0x30C060));
    ASSERT_TRUE(eventually([&] { return capture->grabs() == grabs + 1; }));
    ASSERT_TRUE(streams.paint(0x6030C0));
    ASSERT_TRUE(streams.paint(0x909090));
    asking.askForPicture();
    ASSERT_TRUE(streams.handed(0x909090));
    EXPECT_EQ(capture->grabs(), grabs + 2) << "one grab ahead, and one at the ask for what came after";

    // The screen outruns the consumer: nothing more is grabbed ahead of it.
    grabs = capture->grabs();
    ASSERT_TRUE(streams.paint(0x3060C0));
    ASSERT_TRUE(streams.paint(0xC06030));
    asking.askForPicture();
    ASSERT_TRUE(streams.handed(0xC06030));
    EXPECT_EQ(capture->grabs(), grabs + 1);

    // An ask that finds nothing new: the consumer keeps up again, and the change after the one it
    // is handed at once is grabbed ahead again.
    asking.askForPicture();
    ASSERT_TRUE(streams.paint(0x30C060));
    ASSERT_TRUE(streams.handed(0x30C060));
    grabs = capture->grabs();
    ASSERT_TRUE(streams.paint(0x6030C0));
    ASSERT_TRUE(eventually([&] { return capture->grabs() == grabs + 1; }));
    asking.askForPicture();
    ASSERT_TRUE(streams.handed(0x6030C0));
    EXPECT_EQ(capture->grabs(), grabs + 1);
    EXPECT_EQ(streams.asked.count(), 6u);
}

// Two asking streams of one size on one capture are served together at their rate, asked for or
// not: one grab and its scaling make the next picture of both. Alone again, a stream waits for its
// asks.
TEST(X11DisplayCapture, AskingStreamsOfOneSizeAreServedTogether) {
    AskingStream streams("PravioTwins");
    ASSERT_TRUE(streams.start());
    auto twin = ofDisplay(streams.sources, *streams.monitor.display, 60, 120, 80);
    twin->asksForPictures = true;
    Received twins;
    twins.start(*twin);
    ASSERT_TRUE(eventually([&] { return isFilledWith(twins.last(), 0x3060C0); }));
    const auto capture = streams.capture();
    const std::uint64_t grabs = capture->grabs();
    ASSERT_TRUE(streams.paint(0xC06030));
    ASSERT_TRUE(streams.handed(0xC06030)) << "handed without an ask";
    ASSERT_TRUE(eventually([&] { return isFilledWith(twins.last(), 0xC06030); }));
    EXPECT_EQ(capture->grabs(), grabs + 1) << "one grab for both";

    twin->stop();
    const std::size_t handed = streams.asked.count();
    ASSERT_TRUE(streams.paint(0x30C060));
    EXPECT_EQ(streams.asked.count(), handed) << "alone, the stream waits for its ask";
    streams.asking->askForPicture();
    ASSERT_TRUE(streams.handed(0x30C060));
}

// Only what shows of this process's windows is painted out: where another window lies over one of
// them, the picture shows that window, not a hole.
TEST(X11CaptureStream, DisplayPicturesKeepWhatCoversThisProcesssWindows) {
    TestMonitor monitor("PravioCovered", 100, 980, 900, 360);
    ASSERT_TRUE(monitor.display);
    const auto self = static_cast<std::uint32_t>(getpid());
    TestWindow hidden({.x = 200, .y = 1080, .width = 200, .height = 120, .colour = 0xFF00FF, .pid = self});
    TestWindow half({.x = 560, .y = 1080, .width = 240, .height = 120, .colour = 0xFF00FF, .pid = self});
    ASSERT_TRUE(hidden.isManaged());
    ASSERT_TRUE(half.isManaged());
    // Over the whole of one, decorations included, and over the left part of the other.
    TestWindow whole({.x = 140, .y = 1020, .width = 320, .height = 250, .colour = 0x20C040, .pid = 1});
    TestWindow left({.x = 520, .y = 1020, .width = 140, .height = 250, .colour = 0x20C040, .pid = 1});
    ASSERT_TRUE(whole.isManaged());
    ASSERT_TRUE(left.isManaged());
    whole.activate();
    left.activate();
    const ShareableDisplay& display = *monitor.display;
    const ScreenRect halfFrame = clientRect(half);
    const ScreenRect hiddenFrame = clientRect(hidden);
    const ScreenRect leftFrame = clientRect(left);
    ASSERT_GT(halfFrame.maxX(), leftFrame.maxX() + 40);

    auto source =
        ofDisplay(X11FrameSources::make(), display, 30, int(display.frame.width), int(display.frame.height));
    Received received;
    received.start(*source);
    const auto at = [&](const PixelBuffer& picture, double x, double y) {
        return pixelAt(picture, int(x - display.frame.x), int(y - display.frame.y));
    };
    const auto seen = [&] {
        const PixelBuffer picture = received.last();
        if (!picture) {
            return false;
        }
        const std::uint32_t covered = at(picture, hiddenFrame.midX(), hiddenFrame.midY());
        const std::uint32_t underLeft = at(picture, (halfFrame.x + leftFrame.maxX()) / 2, halfFrame.midY());
        const std::uint32_t shown = at(picture, (leftFrame.maxX() + halfFrame.maxX()) / 2, halfFrame.midY());
        return isNear(covered, 0x20C040) && isNear(underLeft, 0x20C040) && !isNear(shown, 0xFF00FF) &&
               !isNear(shown, 0x20C040);
    };
    EXPECT_TRUE(eventually(seen));
    source->stop();
}

// A change that covers little of the monitor is read alone into the kept frame, and converted alone
// into the kept pictures: after a few changes, each picture matches a fresh read of the whole monitor
// (I420: its conversion, plane by plane), and nothing outside the change moved.
TEST(X11DisplayCapture, SmallChangesAreReadAndConvertedIntoTheKeptPictures) {
    TestMonitor monitor("PravioKept", 1700, 250, 240, 160);
    ASSERT_TRUE(monitor.display);
    TestWindow cover({.x = 1650, .y = 200, .width = 340, .height = 260, .colour = 0x208020});
    TestWindow spot({.x = 1760, .y = 320, .width = 40, .height = 30, .colour = 0xE0E000});
    ASSERT_TRUE(cover.isManaged());
    ASSERT_TRUE(spot.isManaged());
    const ShareableDisplay& display = *monitor.display;
    const ScreenRect client = clientRect(spot);
    ASSERT_GT(client.width, 0);
    const int cx = int(client.x - display.frame.x + client.width / 2);
    const int cy = int(client.y - display.frame.y + client.height / 2);
    const auto inSpot = [&](int x, int y) {
        const double rootX = display.frame.x + x, rootY = display.frame.y + y;
        return rootX >= client.x && rootX < client.maxX() && rootY >= client.y && rootY < client.maxY();
    };
    const auto asI420 = [](const PixelBuffer& bgra) {
        PixelBuffer i420 = PixelBuffer::make(PixelFormat::i420, bgra.width(), bgra.height());
        StreamColours::toI420(bgra.plane(0), bgra.stride(0), i420.plane(0), i420.stride(0), i420.plane(1),
                              i420.stride(1), i420.plane(2), i420.stride(2), bgra.width(), bgra.height());
        return i420;
    };
    const auto lumaOf = [&](std::uint32_t colour) {
        PixelBuffer block = PixelBuffer::make(PixelFormat::bgra, 2, 2);
        libyuv::ARGBRect(block.plane(0), block.stride(0), 0, 0, 2, 2, 0xFF000000 | colour);
        return int(asI420(block).plane(0)[0]);
    };
    const auto differing = [](const PixelBuffer& a, const PixelBuffer& b, const auto& counts) {
        for (int plane = 0; plane < a.planeCount(); ++plane) {
            const int bytes = a.format() == PixelFormat::bgra ? 4 : 1;
            const int width = plane ? (a.width() + 1) / 2 : a.width();
            for (int y = 0; y < a.planeHeight(plane); ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* p = a.plane(plane) + y * a.stride(plane) + x * bytes;
                    const std::uint8_t* q = b.plane(plane) + y * b.stride(plane) + x * bytes;
                    // Alpha is left out: the padding byte is whatever the server holds.
                    counts(plane, x, y, std::memcmp(p, q, bytes == 4 ? 3 : 1) != 0);
                }
            }
        }
    };

    for (const PixelFormat format : {PixelFormat::bgra, PixelFormat::i420}) {
        SCOPED_TRACE(format == PixelFormat::bgra ? "bgra" : "i420");
        spot.fill(0xE0E000);
        auto source = ofDisplay(X11FrameSources::make(), display, 30, 240, 160);
        source->preferredFormat = format;
        Received received;
        received.start(*source);
        // I420 at three quarters and at four fifths of the size is scaled by the capture, from the
        // parts that changed into kept pictures.
        std::shared_ptr<FrameSource> smaller, eighty;
        Received smallerReceived, eightyReceived;
        if (format == PixelFormat::i420) {
            smaller = ofDisplay(X11FrameSources::make(), display, 30, 180, 120);
            smaller->preferredFormat = format;
            smallerReceived.start(*smaller);
            eighty = ofDisplay(X11FrameSources::make(), display, 30, 192, 128);
            eighty->preferredFormat = format;
            eightyReceived.start(*eighty);
        }
        const auto shows = [&](std::uint32_t colour) {
            const PixelBuffer last = received.last();
            if (!last || last.format() != format) {
                return false;
            }
            if (format == PixelFormat::i420) {
                return std::abs(last.plane(0)[cy * last.stride(0) + cx] - lumaOf(colour)) <= 1 &&
                       std::abs(last.plane(0)[2 * last.stride(0) + 2] - lumaOf(0x208020)) <= 1;
            }
            return isNear(pixelAt(last, cx, cy), colour) && isNear(pixelAt(last, 2, 2), 0x208020);
        };
        ASSERT_TRUE(eventually([&] { return shows(0xE0E000); }));
        PixelBuffer before = received.last();
        // Several changes in a row, so that kept pictures are brought up from older readings too.
        for (const std::uint32_t colour : {0x0000E0u, 0xE00000u, 0x00E0E0u}) {
            spot.fill(colour);
            ASSERT_TRUE(eventually([&] { return shows(colour); }));
            const PixelBuffer after = received.last();
            if (format == PixelFormat::bgra) {
                int changedInside = 0, changedOutside = 0;
                differing(after, before, [&](int, int x, int y, bool changed) {
                    (inSpot(x, y) ? changedInside : changedOutside) += changed;
                });
                EXPECT_EQ(changedInside, int(client.width * client.height));
                EXPECT_EQ(changedOutside, 0);
            }
            before = after;
        }

        X11DesktopPlatform platform;
        PixelBuffer fresh = platform.displayImage(display, {}, 240, 160);
        ASSERT_TRUE(fresh);
        if (format == PixelFormat::i420) {
            fresh = asI420(fresh);
        }
        int wrong = 0;
        differing(before, fresh, [&](int, int, int, bool differs) { wrong += differs; });
        EXPECT_EQ(wrong, 0);
        source->stop();
        if (smaller) {
            PixelBuffer scaled = PixelBuffer::make(PixelFormat::i420, 180, 120);
            libyuv::I420Scale(fresh.plane(0), fresh.stride(0), fresh.plane(1), fresh.stride(1),
                              fresh.plane(2), fresh.stride(2), fresh.width(), fresh.height(), scaled.plane(0),
                              scaled.stride(0), scaled.plane(1), scaled.stride(1), scaled.plane(2),
                              scaled.stride(2), 180, 120, libyuv::kFilterBilinear);
            const auto differences = [&] {
                const PixelBuffer last = smallerReceived.last();
                if (!last || last.width() != 180) {
                    return -1;
                }
                int count = 0;
                differing(last, scaled, [&](int, int, int, bool differs) { count += differs; });
                return count;
            };
            EXPECT_TRUE(eventually([&] { return differences() == 0; })) << differences() << " differ";
            smaller->stop();

            // At any other ratio a rounding step from the library's own scale of the whole picture.
            PixelBuffer eightyScaled = PixelBuffer::make(PixelFormat::i420, 192, 128);
            libyuv::I420Scale(fresh.plane(0), fresh.stride(0), fresh.plane(1), fresh.stride(1),
                              fresh.plane(2), fresh.stride(2), fresh.width(), fresh.height(),
                              eightyScaled.plane(0), eightyScaled.stride(0), eightyScaled.plane(1),
                              eightyScaled.stride(1), eightyScaled.plane(2), eightyScaled.stride(2), 192, 128,
                              libyuv::kFilterBilinear);
            const auto largest = [&] {
                const PixelBuffer last = eightyReceived.last();
                if (!last || last.width() != 192) {
                    return 256;
                }
                int most = 0;
                for (int plane = 0; plane < 3; ++plane) {
                    const int width = plane ? 96 : 192;
                    for (int y = 0; y < last.planeHeight(plane); ++y) {
                        for (int x = 0; x < width; ++x) {
                            most = std::max(
                                most,
                                std::abs(int(last.plane(plane)[y * last.stride(plane) + x]) -
                                         int(eightyScaled.plane(plane)[y * eightyScaled.stride(plane) + x])));
                        }
                    }
                }
                return most;
            };
            EXPECT_TRUE(eventually([&] { return largest() <= 1; })) << largest() << " apart";
            eighty->stop();
        }
    }
}

TEST(X11CaptureStream, WaylandSessionIsRefusedAsPermission) {
    Testing::LogLines log;
    const char* previous = std::getenv("XDG_SESSION_TYPE");
    const std::string saved = previous ? previous : "";
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    auto source = ofDisplay(X11FrameSources::make(), wholeScreen(*connection), 30, 64, 36);
    Received received;
    received.start(*source);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(received.mutex);
        return received.started.has_value();
    }));
    EXPECT_EQ(received.started->value(), -3801);
    EXPECT_EQ(log.matching("Capture: started "),
              std::vector<std::string>{"Capture: started " +
                                       std::error_code(CaptureError::userDeclined).message()});
    if (previous) {
        setenv("XDG_SESSION_TYPE", saved.c_str(), 1);
    } else {
        unsetenv("XDG_SESSION_TYPE");
    }
}

}  // namespace
}  // namespace Pravio::X11

namespace Pravio::X11 {
namespace {

// A server of the test's own, so it can be taken away mid-stream.
struct PrivateServer {
    pid_t pid = -1;
    std::string display;
    PrivateServer() {
        display = ":" + std::to_string(200 + getpid() % 700);
        pid = fork();
        if (pid == 0) {
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
                   "-nolock", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~PrivateServer() { kill(); }
};

TEST(X11CaptureStream, LostServerEndsTheStream) {
    PrivateServer server;
    std::unique_ptr<X11Connection> connection;
    ASSERT_TRUE(
        eventually([&] { return (connection = X11Connection::open(server.display.c_str())) != nullptr; }));
    const RandRMonitor monitor = RandRMonitors::list(*connection).front();
    auto source = ofDisplay(
        X11FrameSources::make(server.display),
        ShareableDisplay{monitor.name, int(monitor.frame.width), int(monitor.frame.height), monitor.frame},
        30, 160, 120);
    Received received;
    received.start(*source);
    ASSERT_TRUE(eventually([&] { return received.count() >= 1; }));
    server.kill();
    ASSERT_TRUE(eventually([&] { return !received.stopped().empty(); }));
    EXPECT_EQ(received.stopped(), std::vector<std::string>{"displayRemoved"});
}

}  // namespace
}  // namespace Pravio::X11
