#include <gtest/gtest.h>

#include "host/base/CairoHandles.h"
#include "host/synthetic/FontCache.h"
#include "host/synthetic/SyntheticRenderer.h"
#include "support/host/SyntheticTestSupport.h"

namespace Pravio {
namespace {

using namespace SyntheticTesting;

std::shared_ptr<SyntheticWindow> makeWindow(double hue, SyntheticWindow::Frame frame,
                                            std::string title = "Win") {
    auto window = std::make_shared<SyntheticWindow>();
    window->id = 7;
    window->title = std::move(title);
    window->frame = frame;
    window->hue = hue;
    return window;
}

PixelBuffer render(int width, int height, const SyntheticWindow* window, bool displayMode, std::int64_t tick,
                   const std::vector<std::shared_ptr<SyntheticWindow>>& windows = {},
                   const std::optional<PixelBuffer>& displayImage = std::nullopt) {
    PixelBuffer buffer = PixelBuffer::make(PixelFormat::bgra, width, height);
    // Stale-looking contents: the renderer must paint every pixel itself.
    std::memset(buffer.plane(0), 0x5A, static_cast<std::size_t>(buffer.stride(0)) * height);
    CairoContext context = contextOver(buffer);
    drawDesktop(context.get(), window, displayMode, tick, windows, displayImage, width, height);
    return buffer;
}

// Left half red, right half blue.
PixelBuffer twoColourPicture(int width, int height) {
    PixelBuffer picture = PixelBuffer::make(PixelFormat::bgra, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.plane(0) + y * picture.stride(0) + x * 4;
            p[0] = x < width / 2 ? 0 : 255;
            p[2] = x < width / 2 ? 255 : 0;
            p[3] = 255;
        }
    }
    return picture;
}

TEST(SyntheticRenderer, BarCrossesOnceEvery120Frames) {
    const int width = 600, height = 200;
    const RGB barColour = colourFromHSB(0.7, 0.8, 1);
    const Colour expected = colour255(barColour.red, barColour.green, barColour.blue);
    struct Case {
        std::int64_t tick;
        int barX;
    };
    // The bar is max(600 / 60, 6) = 10 wide and 0.04 × 200 = 8 high at the bottom edge.
    for (const Case c : {Case{0, 0}, Case{120, 0}, Case{240, 0}, Case{60, 300}, Case{30, 150}}) {
        const PixelBuffer frame = render(width, height, nullptr, true, c.tick);
        EXPECT_TRUE(near(pixel(frame, c.barX + 5, height - 3), expected)) << "tick " << c.tick;
        EXPECT_FALSE(near(pixel(frame, c.barX + 5, height - 12), expected))
            << "bar too high at tick " << c.tick;
        EXPECT_FALSE(near(pixel(frame, (c.barX + 300) % width + 5, height - 3), expected)) << c.tick;
    }
}

TEST(SyntheticRenderer, PointerDotIsRedWhilePressedAndYellowOtherwise) {
    auto window = makeWindow(0.3, {0, 0, 1000, 800});
    window->pointer = SyntheticWindow::Position{0.5, 0.25};
    // (500, 600) from the bottom-left is (500, 200) from the top-left; radius max(800 / 40, 8) = 20.
    for (const bool pressed : {true, false}) {
        window->pressed = pressed;
        const PixelBuffer frame = render(1000, 800, window.get(), false, 0);
        const Colour want = pressed ? Colour{255, 59, 48, 255} : Colour{255, 204, 0, 255};
        EXPECT_TRUE(near(pixel(frame, 500, 200), want)) << pressed;
        EXPECT_TRUE(near(pixel(frame, 500 + 18, 200), want)) << pressed;
        EXPECT_TRUE(near(pixel(frame, 500, 200 - 18), want)) << pressed;
        EXPECT_FALSE(near(pixel(frame, 500 + 23, 200), want, 40)) << pressed;
        EXPECT_FALSE(near(pixel(frame, 500, 200 + 23), want, 40)) << pressed;
    }
    window->pointer.reset();
    const PixelBuffer noDot = render(1000, 800, window.get(), false, 0);
    EXPECT_FALSE(near(pixel(noDot, 500, 200), Colour{255, 204, 0, 255}, 40));
}

// Rows between the baseline and the first row above it without white: the text's ink height.
int inkHeightAbove(const PixelBuffer& frame, int x0, int x1, int baseline) {
    int top = baseline;
    for (int y = baseline; y >= 0; --y) {
        bool white = false;
        for (int x = x0; x < x1 && !white; ++x) {
            const Colour c = pixel(frame, x, y);
            white = c.r > 200 && c.g > 200 && c.b > 200;
        }
        if (white) {
            top = y;
        } else if (baseline - y > 4 && top > y + 2) {
            break;
        }
    }
    return baseline - top;
}

TEST(SyntheticRenderer, TitleSizesAndFontCacheKeys) {
    // 1920 × 1080: T = max(0.0625 × 1080, 14) = 67.5, baseline at 0.2 × 1080 = 216 from the top.
    auto notes = makeWindow(0.58, {40, 60, 900, 600}, "Notes");
    auto browser = makeWindow(0.08, {980, 80, 1200, 760}, "Browser");
    const PixelBuffer display = render(1920, 1080, nullptr, true, 0, {notes, browser});
    EXPECT_TRUE(FontCache::shared().contains("Helvetica-Bold@140"));
    EXPECT_TRUE(FontCache::shared().contains("Helvetica-Bold@675"));
    // "Synthetic Display" starts with a capital S, which stands about 0.72 T above the baseline.
    const int ink = inkHeightAbove(display, 96, 200, 216);
    EXPECT_GT(ink, 0.6 * 67.5);
    EXPECT_LT(ink, 0.85 * 67.5);
    // A tiny picture keeps the 14-pixel floor.
    const PixelBuffer tiny = render(160, 120, nullptr, true, 0);
    const int tinyInk = inkHeightAbove(tiny, 8, 60, 24);
    EXPECT_GT(tinyInk, 0.6 * 14);
    EXPECT_LT(tinyInk, 0.85 * 14 + 1);

    // Windows in display mode: k = min(1920 / 2560, 1080 / 1440) = 0.75, so Notes spans
    // (30, 45)-(705, 495) in the hue 0.58 at saturation 0.5, brightness 0.5, and covers Browser.
    const RGB notesFill = colourFromHSB(0.58, 0.5, 0.5);
    EXPECT_TRUE(near(pixel(display, 600, 400), colour255(notesFill.red, notesFill.green, notesFill.blue)));
    const RGB browserFill = colourFromHSB(0.08, 0.5, 0.5);
    EXPECT_TRUE(
        near(pixel(display, 1500, 400), colour255(browserFill.red, browserFill.green, browserFill.blue)));
    // The window's rounded corner leaves the background showing.
    EXPECT_FALSE(near(pixel(display, 31, 46), colour255(notesFill.red, notesFill.green, notesFill.blue), 10));

    render(1920, 1080, notes.get(), false, 0);
    EXPECT_TRUE(FontCache::shared().contains("Menlo-Regular@303"));
    EXPECT_EQ(FontCache::key("Helvetica-Bold", 14), "Helvetica-Bold@140");
    EXPECT_EQ(FontCache::key("Menlo-Regular", 0.45 * 67.5), "Menlo-Regular@303");
    EXPECT_EQ(FontCache::shared().font("Helvetica-Bold", 14),
              FontCache::shared().font("Helvetica-Bold", 14.05));
}

TEST(SyntheticRenderer, BackgroundAndGrid) {
    auto window = makeWindow(0.3, {0, 0, 500, 400});
    const PixelBuffer frame = render(500, 400, window.get(), false, 0);
    const RGB background = colourFromHSB(0.3, 0.35, 0.22);
    const Colour plain = colour255(background.red, background.green, background.blue);
    EXPECT_TRUE(near(pixel(frame, 25, 390), plain));  // away from lines, bar and text
    EXPECT_EQ(pixel(frame, 25, 390).a, 255);
    // The line at x = 50 covers half of the pixels 49 and 50 each: lighter than the plain colour.
    const Colour line = pixel(frame, 50, 390);
    EXPECT_GT(line.g, plain.g);
    EXPECT_GT(pixel(frame, 25, 360).g, plain.g);  // the line at y = 40 from the bottom
}

TEST(SyntheticRenderer, PicturesReplaceTheGeneratedDesktop) {
    auto window = makeWindow(0.3, {0, 0, 100, 100});
    window->image = twoColourPicture(100, 50);
    window->pointer = SyntheticWindow::Position{0.5, 0.5};
    // 100 × 50 covering 100 × 100: scale 2, drawn 200 wide from x = -50, so the visible part is
    // the middle half of the picture: red on the left, blue on the right, and nothing else.
    const PixelBuffer frame = render(100, 100, window.get(), false, 37);
    for (const int y : {2, 50, 97}) {
        EXPECT_TRUE(near(pixel(frame, 10, y), {255, 0, 0, 255})) << y;
        EXPECT_TRUE(near(pixel(frame, 90, y), {0, 0, 255, 255})) << y;
    }

    // A display picture hides the windows of the display.
    auto other = makeWindow(0.6, {0, 0, 2560, 1440});
    const PixelBuffer display = render(256, 144, nullptr, true, 0, {other}, twoColourPicture(256, 144));
    EXPECT_TRUE(near(pixel(display, 60, 70), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(display, 200, 140), {0, 0, 255, 255}));  // no bar either
}

}  // namespace
}  // namespace Pravio
