/*
 * Runs the window catalog against a live X server and checks which windows it lists, in what order
 * and with what thumbnails. Each test puts up windows of known geometry, pid and colour, then
 * builds a LiveCatalog, which joins a catalog on the X11 platform to a worker queue and a
 * hand-driven main executor. A refresh keeps running that executor until the catalog reports
 * completion, and only then are the results read. Listings come straight from the catalog's own
 * fields, while JPEGs arrive through callbacks and are kept by window or display id. Two decoding
 * helpers turn those JPEGs into a size and a centre colour that can be compared with what was
 * drawn.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "host/catalog/Catalog.h"
#include "host/catalog/Thumbnails.h"
#include "host/x11/X11DesktopPlatform.h"
#include "shared/base/SerialQueue.h"
#include "support/LogLines.h"
#include "support/ManualExecutor.h"
#include "support/x11/TestWindow.h"

namespace Pravio::X11 {
namespace {

using Testing::eventually;
using Testing::screenColour;
using Testing::TestWindow;

// Other tests share the server, so every check looks only at this test's own windows.
struct LiveCatalog {
    // Members are built in declaration order and destroyed in reverse, so the executor and the
    // queue must stay above the catalog that is made from them.
    Testing::ManualExecutor main;
    SerialQueue worker{"pravio.catalog"};
    std::shared_ptr<Catalog> catalog = Catalog::make(main, worker, std::make_shared<X11DesktopPlatform>());
    std::map<std::uint32_t, Bytes> windowShots;
    std::map<std::uint32_t, Bytes> displayShots;

    // Both callbacks capture this, so a LiveCatalog must stay where it was built. A later
    // thumbnail for the same id replaces the earlier one.
    LiveCatalog() {
        catalog->onThumbnail = [this](std::uint32_t id, const Bytes& jpeg) { windowShots[id] = jpeg; };
        catalog->onDisplayThumbnail = [this](std::uint32_t id, const Bytes& jpeg) {
            displayShots[id] = jpeg;
        };
    }
    void refresh(bool thumbnails = false) {
        bool done = false;
        catalog->refresh(thumbnails, [&] { done = true; });
        // The condition runs the executor's pending work before each look at done, so work queued
        // there gets its turn while the test waits. A timeout fails the test but returns only from
        // this function, not from the caller.
        ASSERT_TRUE(eventually([&] {
            main.runPending();
            return done;
        }));
    }
    // The result follows the catalog's sequence, not that of the argument, and ids the catalog
    // does not list are dropped. One comparison therefore checks both order and absence.
    std::vector<std::uint32_t> order(std::initializer_list<xcb_window_t> ours) const {
        std::vector<std::uint32_t> result;
        for (const WindowInfo& window : catalog->windows) {
            if (std::find(ours.begin(), ours.end(), window.id) != ours.end()) {
                result.push_back(window.id);
            }
        }
        return result;
    }
    // Gives nullptr for an unlisted window. The pointer leads into the catalog's own list, so look
    // the window up again after a refresh.
    const WindowInfo* find(xcb_window_t id) const {
        for (const WindowInfo& window : catalog->windows) {
            if (window.id == id) {
                return &window;
            }
        }
        return nullptr;
    }
};

// Reads only the JPEG header. Data that cannot be parsed gives {0, 0}, leaving the caller's size
// comparison to report it.
std::pair<int, int> jpegSize(const Bytes& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const int result = tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                           &width, &height, &subsampling, &colourspace);
    tjDestroy(handle);
    return result == 0 ? std::pair{width, height} : std::pair{0, 0};
}

// The RGB of the thumbnail's centre pixel.
std::array<int, 3> centreColour(const Bytes& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // Stays at -1 when decoding fails. Even with the tolerance of 8 used by the callers, that
    // cannot pass for their expected channels, the lowest of which is 0x22 = 34.
    std::array<int, 3> rgb{-1, -1, -1};
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colourspace) == 0) {
        std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
        // The 0 after the width is the pitch and means rows without padding, which the buffer size
        // and the index below both rely on.
        if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels.data(), width,
                          0, height, TJPF_RGB, 0) == 0) {
            // For a 480 by 270 image this is (135 * 480 + 240) * 3 = 195120, the red byte of the
            // centre pixel.
            const std::size_t at = (std::size_t(height / 2) * width + width / 2) * 3;
            rgb = {pixels[at], pixels[at + 1], pixels[at + 2]};
        }
    }
    tjDestroy(handle);
    return rgb;
}

TEST(X11Catalog, ListsOrdersAndFiltersWindows) {
    Testing::LogLines log;
    TestWindow alpha({.x = 60, .y = 80, .width = 300, .height = 200, .title = "Alpha", .pid = 4242});
    TestWindow beta({.x = 420, .y = 80, .width = 240, .height = 160, .title = "Beta", .pid = 4243});
    // Carries the test process's own pid, so it must stay out of the window list and show up as
    // ownApplication instead.
    TestWindow own(
        {.x = 700, .y = 80, .width = 200, .height = 150, .title = "Ours", .pid = std::uint32_t(getpid())});
    TestWindow dock({.x = 60,
                     .y = 400,
                     .width = 300,
                     .height = 60,
                     .pid = 4244,
                     .windowType = "_NET_WM_WINDOW_TYPE_DOCK"});
    TestWindow hidden({.x = 60, .y = 500, .width = 300, .height = 100, .pid = 4245, .map = false});
    ASSERT_TRUE(alpha.isManaged() && beta.isManaged() && own.isManaged());
    LiveCatalog live;
    live.refresh();
    // The own, dock and unmapped windows are asked for too, so the expected pair also proves that
    // they were filtered out.
    const auto ours = {alpha.id(), beta.id(), own.id(), dock.id(), hidden.id()};
    // The first listing keeps the listing's own order: front first, the newer window on top.
    EXPECT_EQ(live.order(ours), (std::vector<std::uint32_t>{beta.id(), alpha.id()}));
    ASSERT_TRUE(live.catalog->ownApplication);
    EXPECT_EQ(live.catalog->ownApplication->processID, getpid());

    const WindowInfo* a = live.find(alpha.id());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->title, "Alpha");
    EXPECT_EQ(a->appID, "PravioTest");  // no desktop file: the window class stands in
    EXPECT_EQ(a->appName, "PravioTest");
    EXPECT_EQ(a->kind, "window");
    const ScreenRect frame = live.catalog->frames.at(alpha.id());
    EXPECT_TRUE(frame.contains({62, 82}));  // the frame holds the client area and the decoration
    EXPECT_GE(frame.width, 300);
    // Strictly greater, unlike the width: the frame must add height to the 200 pixel client area,
    // but need not add any width.
    EXPECT_GT(frame.height, 200);
    EXPECT_EQ(a->width, std::llround(frame.width));
    ASSERT_TRUE(a->display);
    EXPECT_TRUE(live.catalog->scDisplays.contains(*a->display));

    // Newcomers go last, in the listing's order; raising one changes focus but not the order.
    // Window ids of clients that left are handed out again; another test's window that the
    // catalog saw earlier must not share an id with a newcomer here.
    std::vector<std::unique_ptr<TestWindow>> passedOver;  // kept so their ids stay taken
    auto fresh = [&](TestWindow::Options options) {
        auto window = std::make_unique<TestWindow>(options);
        const auto& seen = live.catalog->seenOrder();
        // The limit of 20 keeps the test from looping for ever if the server keeps handing out ids
        // the catalog has seen.
        for (int tries = 0; tries < 20 && std::find(seen.begin(), seen.end(), window->id()) != seen.end();
             ++tries) {
            window->unmap();
            passedOver.push_back(std::move(window));
            window = std::make_unique<TestWindow>(options);
        }
        return window;
    };
    auto gammaWindow = fresh({.x = 60, .y = 640, .width = 200, .height = 120, .title = "", .pid = 4246});
    TestWindow& gamma = *gammaWindow;
    // Both name properties are set, so an empty title can only come from treating the empty
    // _NET_WM_NAME as present rather than falling back to WM_NAME.
    gamma.setTitleProperty("_NET_WM_NAME", "UTF8_STRING", "");
    gamma.setTitleProperty("WM_NAME", "STRING", "Caf\xe9");
    auto deltaWindow =
        fresh({.x = 300, .y = 640, .width = 200, .height = 120, .title = "bad\xff", .pid = 4247});
    TestWindow& delta = *deltaWindow;
    alpha.activate();
    live.refresh();
    // The second pass reads delta's bad title again and must change nothing: the order stays as it
    // was and the log still holds a single line about it.
    live.refresh();
    const auto all = {alpha.id(), beta.id(), gamma.id(), delta.id()};
    // Alpha was raised but stays behind beta. Delta was created after gamma, so it is nearer the
    // front and comes first of the two newcomers.
    EXPECT_EQ(live.order(all), (std::vector<std::uint32_t>{beta.id(), alpha.id(), delta.id(), gamma.id()}));
    EXPECT_EQ(live.find(alpha.id())->focused, true);
    EXPECT_EQ(live.find(beta.id())->focused, false);
    EXPECT_EQ(live.find(gamma.id())->title, "");  // an empty _NET_WM_NAME is still the title
    // The byte 0xFF never occurs in UTF-8, so it becomes the replacement character and the rest of
    // the title is kept.
    EXPECT_EQ(live.find(delta.id())->title, "bad\uFFFD");
    EXPECT_EQ(log.matching("has a title that is not UTF-8").size(), 1u);

    gamma.setTitleProperty("_NET_WM_NAME", "ATOM", "");  // wrong type: read as absent
    gamma.setTitleProperty("WM_NAME", "STRING", "Caf\xe9");
    xcb_delete_property(gamma.connection().get(), gamma.id(), gamma.connection().atom("_NET_WM_NAME"));
    // xcb buffers requests in the client, so without the flush the deletion might still be waiting
    // when the refresh reads the titles.
    xcb_flush(gamma.connection().get());
    live.refresh();
    EXPECT_EQ(live.find(gamma.id())->title, "Caf\u00e9");  // Latin-1 WM_NAME

    // Closing takes a window out; bringing it back puts it last.
    beta.unmap();
    // This refresh has to fall between unmap and map: the catalog sees a listing without beta, so
    // its return counts as a new arrival.
    live.refresh();
    EXPECT_EQ(live.order(all), (std::vector<std::uint32_t>{alpha.id(), delta.id(), gamma.id()}));
    beta.map();
    live.refresh();
    EXPECT_EQ(live.order(all), (std::vector<std::uint32_t>{alpha.id(), delta.id(), gamma.id(), beta.id()}));
}

TEST(X11Catalog, ThumbnailsDecodeToTheirSizes) {
    TestWindow wide({.x = 1200, .y = 80, .width = 500, .height = 200, .colour = 0x3366CC, .pid = 4250});
    TestWindow small({.x = 1200, .y = 400, .width = 120, .height = 90, .colour = 0xCC6633, .pid = 4251});
    ASSERT_TRUE(wide.isManaged() && small.isManaged());
    LiveCatalog live;
    live.refresh(true);
    for (xcb_window_t id : {wide.id(), small.id()}) {
        // Checked straight after the refresh with no further wait, so thumbnails must be delivered
        // before completion is reported.
        ASSERT_TRUE(live.windowShots.contains(id));
        const ScreenRect frame = live.catalog->frames.at(id);
        // The limit is applied to the whole frame, decoration included, not to the client size the
        // window was created with.
        const Thumbnails::Size expected = Thumbnails::fit(frame.width, frame.height, Thumbnails::windowLimit);
        EXPECT_EQ(jpegSize(live.windowShots[id]), (std::pair{expected.width, expected.height}));
    }
    // Each thumbnail shows its own window: the colour the server filled it with.
    const std::pair<xcb_window_t, std::array<int, 3>> colours[] = {{wide.id(), {0x33, 0x66, 0xCC}},
                                                                   {small.id(), {0xCC, 0x66, 0x33}}};
    // The two colours are each other's red and blue swapped, so mixing up the windows or the
    // channel order gives 204 where 51 is expected, far outside the tolerance that JPEG loss
    // needs.
    for (const auto& [id, rgb] : colours) {
        const auto seen = centreColour(live.windowShots[id]);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(seen[channel], rgb[channel], 8) << "window " << id << " channel " << channel;
        }
    }
    for (const DisplayInfo& display : live.catalog->displays) {
        ASSERT_TRUE(live.displayShots.contains(display.id));
        const Thumbnails::Size expected =
            Thumbnails::fit(double(display.width), double(display.height), Thumbnails::displayLimit);
        EXPECT_EQ(jpegSize(live.displayShots[display.id]), (std::pair{expected.width, expected.height}));
        // A fixed result that does not lean on fit: 480 / 2560 = 0.1875, and 1440 * 0.1875 = 270.
        // It applies only where a display has this mode.
        if (display.width == 2560 && display.height == 1440) {
            EXPECT_EQ(jpegSize(live.displayShots[display.id]), (std::pair{480, 270}));
        }
    }
    EXPECT_EQ(live.catalog->displays.back().scale, 1.0);
}

// Without a compositor a covered window's pixmap first holds what covers it; its thumbnail is read
// only once its client has painted what the server exposed.
TEST(X11Catalog, CoveredWindowsThumbnailShowsTheWindowNotWhatCoversIt) {
    using namespace std::chrono_literals;
    // The client area spans 1700 to 2000 by 700 to 900, so the probe point (1850, 800) is its
    // centre. The paint delay leaves a gap after exposure in which a capture taken too early would
    // still hold the covering colour.
    TestWindow under({.x = 1700,
                      .y = 700,
                      .width = 300,
                      .height = 200,
                      .colour = 0x2266AA,
                      .pid = 4260,
                      .paintDelay = 150ms});
    ASSERT_TRUE(under.isManaged());
    // The delayed first paint must have reached the screen before the second window goes on top,
    // so that the next wait sees a real change of colour.
    ASSERT_TRUE(eventually([&] { return screenColour(under.connection(), 1850, 800) == 0x2266AA; }));
    TestWindow over({.x = 1750, .y = 740, .width = 400, .height = 300, .colour = 0xCC3300, .pid = 4261});
    ASSERT_TRUE(over.isManaged());
    // Proves that the centre is covered before the catalog starts. Otherwise the thumbnail could
    // be right without the covered case being tried.
    ASSERT_TRUE(eventually([&] { return screenColour(under.connection(), 1850, 800) == 0xCC3300; }));

    LiveCatalog live;
    live.refresh(true);
    ASSERT_TRUE(live.windowShots.contains(under.id()));
    const auto seen = centreColour(live.windowShots[under.id()]);
    const std::array<int, 3> own{0x22, 0x66, 0xAA};
    for (int channel = 0; channel < 3; ++channel) {
        // Red tells the two windows apart most clearly: 0x22 = 34 for this one against 0xCC = 204
        // for the one on top.
        EXPECT_NEAR(seen[channel], own[channel], 8) << "channel " << channel;
    }
    // What covers it stays on the screen.
    EXPECT_EQ(screenColour(under.connection(), 1850, 800), 0xCC3300u);
}

}  // namespace
}  // namespace Pravio::X11
