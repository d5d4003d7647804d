/*
 * Tests the arithmetic that sizes and places stream windows, using plain numbers and no real
 * window. Sizes reported by a peer are first brought into a usable range, then fitted to the
 * screen for a new window or refitted when the picture turns. placeInside() finally puts a frame
 * around a centre point and pushes it back within the screen. The tables include zero, negative,
 * huge and non-finite values because picture sizes come from the other side of the connection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewing/qt/StreamGeometry.h"

namespace Pravio {
namespace {

using namespace StreamGeometry;

TEST(StreamGeometry, NewWindowsFitIntoEightyPercentOfTheScreen) {
    // Eighty percent of this screen is 1152 × 700.
    const Size visible{1440, 875};
    struct Case {
        Size picture;
        Size content;
    };
    // Pictures shrink to fit but are never enlarged. For 3024 × 1964 the height limits: 700 / 1964
    // of the width is 1077.8, rounded to 1078. No side goes below 1, and huge squares end as 700 ×
    // 700.
    const Case cases[] = {
        {{3024, 1964}, {1078, 700}},  {{1920, 1080}, {1152, 648}},
        {{600, 400}, {600, 400}},     {{0, 0}, {1, 1}},
        {{1e300, 1e300}, {700, 700}}, {{NAN, 1080}, {1, 700}},
        {{70000, 70000}, {700, 700}}, {{-5, 400}, {1, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height));
        const Size content = initialContentSize(c.picture, visible);
        EXPECT_EQ(content, c.content);
        EXPECT_LE(content.width, visible.width);
        EXPECT_LE(content.height, visible.height);
    }
}

TEST(StreamGeometry, PeerSizesAreClampedAndNonFiniteOnesIgnored) {
    struct Case {
        double value;
        std::optional<double> side;
    };
    const Case cases[] = {{0, 1},
                          {-3, 1},
                          {1e300, 16384},
                          {70000, 16384},
                          {1920, 1920},
                          {NAN, std::nullopt},
                          {INFINITY, std::nullopt},
                          {-INFINITY, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(peerSide(c.value), c.side) << c.value;
    }
    // One non-finite side makes the whole size unusable, while finite sides are clamped one by
    // one.
    EXPECT_FALSE(peerSize(NAN, 10));
    EXPECT_EQ(peerSize(0, 70000), (Size{1, 16384}));
}

TEST(StreamGeometry, TurningBetweenLandscapeAndPortraitRefitsTheWindow) {
    const Size screen{2560, 1440};
    struct Case {
        Size current;
        Size aspect;
        Size picture;
        std::optional<Size> content;
    };
    // A turned window keeps about the same area: 500 × 500 becomes 667 × 375, both close to
    // 250,000. In the last row the peer's height counts as 16384, and the screen's 1440 limits the
    // window, so the width is 1440 × 1080 / 16384, rounded to 95. Zero or non-finite sides leave
    // the window as it is.
    const Case cases[] = {
        {{1152, 648}, {1920, 1080}, {1080, 1920}, Size{648, 1152}},
        {{1152, 648}, {1920, 1080}, {1280, 720}, std::nullopt},  // same orientation: left alone
        {{648, 1152}, {1080, 1920}, {1920, 1080}, Size{1152, 648}},
        {{500, 500}, {1, 1}, {1920, 1080}, Size{667, 375}},  // a square counts as portrait
        {{1152, 648}, {1920, 1080}, {0, 1920}, std::nullopt},
        {{1152, 648}, {1920, 1080}, {NAN, NAN}, std::nullopt},
        {{2400, 1350}, {1920, 1080}, {1080, 70000}, Size{95, 1440}},  // never taller than the screen
    };
    for (const auto& c : cases) {
        const auto content = refitContentSize(c.current, c.aspect, c.picture, screen);
        EXPECT_EQ(content, c.content) << c.picture.width << "x" << c.picture.height;
        if (content) {
            EXPECT_LE(content->width, screen.width);
            EXPECT_LE(content->height, screen.height);
        }
    }
}

TEST(StreamGeometry, FramesArePlacedInsideTheScreen) {
    const Rect screen{0, 30, 1440, 870};
    // The two numbers after the size are the wanted centre: 720 - 300 = 420 and 465 - 200 = 265.
    // The next case would start at 1100, -180 and is moved back to 840, 30.
    EXPECT_EQ(placeInside({600, 400}, 720, 465, screen), (Rect{420, 265, 600, 400}));
    EXPECT_EQ(placeInside({600, 400}, 1400, 20, screen), (Rect{840, 30, 600, 400}));
    EXPECT_EQ(placeInside({5000, 5000}, 720, 465, screen), (Rect{0, 30, 1440, 870}));
    // An unusable side, or a screen of no size, still gives a width of 1.
    EXPECT_EQ(placeInside({NAN, 400}, 720, 465, screen).width, 1);
    EXPECT_EQ(placeInside({600, 400}, 0, 0, Rect{0, 0, 0, 0}).width, 1);

    // A second monitor right of the first and lower: its origin counts.
    const Rect second{1440, 200, 1920, 1080};
    EXPECT_EQ(placeInside({600, 400}, 2400, 740, second), (Rect{2100, 540, 600, 400}));
    EXPECT_EQ(placeInside({600, 400}, 100, 100, second), (Rect{1440, 200, 600, 400}));
    // The far corner includes the origin: 1440 + 1920 - 600 = 2760 and 200 + 1080 - 400 = 880.
    EXPECT_EQ(placeInside({600, 400}, 9000, 9000, second), (Rect{2760, 880, 600, 400}));
    EXPECT_EQ(placeInside({5000, 5000}, 2400, 740, second), (Rect{1440, 200, 1920, 1080}));
}

}  // namespace
}  // namespace Pravio
