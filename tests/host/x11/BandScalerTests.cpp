#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "host/x11/BandScaler.h"

namespace Pravio::X11 {
namespace {

// The largest difference of any sample of the two pictures.
int largestDifference(const PixelBuffer& a, const PixelBuffer& b) {
    int largest = 0;
    for (int plane = 0; plane < a.planeCount(); ++plane) {
        const int width = plane ? (a.width() + 1) / 2 : a.width();
        for (int y = 0; y < a.planeHeight(plane); ++y) {
            for (int x = 0; x < width; ++x) {
                largest = std::max(largest, std::abs(int(a.plane(plane)[y * a.stride(plane) + x]) -
                                                     int(b.plane(plane)[y * b.stride(plane) + x])));
            }
        }
    }
    return largest;
}

// Smooth content with some noise on it, as a screen shows: a bilinear scale of pure noise
// differs by up to half the noise between any two ways of rounding, which says nothing.
void paint(const PixelBuffer& picture, std::mt19937& random, int left, int top, int width, int height) {
    const int phase = int(random() % 64);
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane ? 1 : 0;
        for (int y = top >> shift; y < (top + height + shift) >> shift; ++y) {
            for (int x = left >> shift; x < (left + width + shift) >> shift; ++x) {
                picture.plane(plane)[y * picture.stride(plane) + x] =
                    std::uint8_t((x * 3 + y * 5 + phase + plane * 40) % 200 + random() % 40);
            }
        }
    }
}

PixelBuffer libraryScale(const PixelBuffer& from, int width, int height) {
    PixelBuffer into = PixelBuffer::make(PixelFormat::i420, width, height);
    libyuv::I420Scale(from.plane(0), from.stride(0), from.plane(1), from.stride(1), from.plane(2),
                      from.stride(2), from.width(), from.height(), into.plane(0), into.stride(0),
                      into.plane(1), into.stride(1), into.plane(2), into.stride(2), into.width(),
                      into.height(), libyuv::kFilterBilinear);
    return into;
}

struct Sizes {
    int fromWidth, fromHeight, toWidth, toHeight;
    // How far the whole picture may be from the library's own bilinear scale: none at the ratios
    // where the library's kernels are used, a rounding step elsewhere.
    int fromLibrary;
};

const std::vector<Sizes> sizes{
    {2560, 1440, 2048, 1152, 1},  // the viewer's first window: 80 %
    {2560, 1440, 1920, 1080, 0}, {3840, 2160, 1920, 1080, 0},
    {1280, 720, 640, 360, 0},    {1920, 1080, 1366, 768, 1},
    {2560, 1440, 1706, 960, 1},  {1000, 700, 998, 400, 1},
    {240, 160, 180, 120, 0},     {250, 166, 102, 78, 1},
    {600, 400, 200, 300, 1},  // a third of the width: the library samples columns, so whole rows
};

std::string named(const Sizes& c) {
    return std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " to " +
           std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight);
}

PixelBuffer scaledWhole(const BandScaler& scaler, const PixelBuffer& from) {
    PixelBuffer whole = PixelBuffer::make(PixelFormat::i420, scaler.toWidth(), scaler.toHeight());
    scaler.scale(from, whole, {0, 0, scaler.toWidth(), scaler.toHeight()});
    return whole;
}

// Edges at steps of random lengths from 0 up to `size`.
std::vector<int> edges(int size, int step, std::mt19937& random) {
    std::vector<int> at{0};
    while (at.back() < size) {
        at.push_back(std::min(size, at.back() + step * int(1 + random() % 40)));
    }
    return at;
}

TEST(BandScaler, PartsInAnyOrderScaleToWhatTheWholePictureScalesTo) {
    std::mt19937 random(7);
    for (const Sizes& c : sizes) {
        SCOPED_TRACE(named(c));
        PixelBuffer from = PixelBuffer::make(PixelFormat::i420, c.fromWidth, c.fromHeight);
        paint(from, random, 0, 0, c.fromWidth, c.fromHeight);
        const auto scaler = BandScaler::between(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight);
        ASSERT_TRUE(scaler);
        const PixelBuffer whole = scaledWhole(*scaler, from);
        EXPECT_LE(largestDifference(whole, libraryScale(from, c.toWidth, c.toHeight)), c.fromLibrary);

        // Bands of whole rows, and a grid of rectangles, scaled from the last to the first, as helper
        // threads may take them.
        const std::vector<int> tops = edges(c.toHeight, scaler->rowStep(), random);
        const std::vector<int> lefts = edges(c.toWidth, scaler->columnStep(), random);
        PixelBuffer banded = PixelBuffer::make(PixelFormat::i420, c.toWidth, c.toHeight);
        PixelBuffer tiled = PixelBuffer::make(PixelFormat::i420, c.toWidth, c.toHeight);
        for (std::size_t i = tops.size() - 1; i-- > 0;) {
            scaler->scale(from, banded, {0, tops[i], c.toWidth, tops[i + 1] - tops[i]});
            for (std::size_t j = lefts.size() - 1; j-- > 0;) {
                scaler->scale(from, tiled,
                              {lefts[j], tops[i], lefts[j + 1] - lefts[j], tops[i + 1] - tops[i]});
            }
        }
        EXPECT_EQ(largestDifference(banded, whole), 0);
        EXPECT_EQ(largestDifference(tiled, whole), 0);
    }
}

// Across, each output column is the library's own: a picture whose rows are all the same scales
// exactly as the library scales it, whatever the ratio.
TEST(BandScaler, FiltersAcrossAsTheLibraryDoes) {
    std::mt19937 random(5);
    for (const Sizes& c : sizes) {
        SCOPED_TRACE(named(c));
        PixelBuffer from = PixelBuffer::make(PixelFormat::i420, c.fromWidth, c.fromHeight);
        paint(from, random, 0, 0, c.fromWidth, 1);
        for (int plane = 0; plane < 3; ++plane) {
            for (int y = 1; y < from.planeHeight(plane); ++y) {
                std::memcpy(from.plane(plane) + y * from.stride(plane), from.plane(plane),
                            std::size_t(from.stride(plane)));
            }
        }
        const auto scaler = BandScaler::between(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight);
        ASSERT_TRUE(scaler);
        EXPECT_EQ(largestDifference(scaledWhole(*scaler, from), libraryScale(from, c.toWidth, c.toHeight)),
                  0);
    }
}

// A kept scaled picture brought up to date by scaling again only the rectangle a change reaches is
// the picture a scale of the whole changed picture gives.
TEST(BandScaler, ScalingThePartAChangeReachesMatchesAWholeScaleOfTheChangedPicture) {
    std::mt19937 random(11);
    for (const Sizes& c : sizes) {
        SCOPED_TRACE(named(c));
        const auto scaler = BandScaler::between(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight);
        ASSERT_TRUE(scaler);
        PixelBuffer from = PixelBuffer::make(PixelFormat::i420, c.fromWidth, c.fromHeight);
        paint(from, random, 0, 0, c.fromWidth, c.fromHeight);
        PixelBuffer kept = scaledWhole(*scaler, from);
        const int w = c.fromWidth, h = c.fromHeight;
        // The corners and edges, odd places and sizes, single pixels, whole rows and columns; then
        // random ones.
        std::vector<PixelRect> changes{
            {0, 0, 2, 2},         {w - 2, h - 2, 2, 2},     {w - 1, 0, 1, 1},
            {0, h - 1, 1, 1},     {w - 1, h / 3, 1, 7},     {w / 2 + 1, 3, 1, 1},
            {w / 3, h / 2, 3, 1}, {5, h / 4 + 1, 37, 21},   {0, h / 5, w, 3},
            {w / 7, 0, 1, h},     {w - 9, h / 2 + 1, 9, 5}, {w / 2 - 1, h - 3, w / 2 + 1, 3},
        };
        for (int i = 0; i < 4; ++i) {
            const int left = int(random() % unsigned(w)), top = int(random() % unsigned(h));
            changes.push_back({left, top, std::min(w - left, 1 + int(random() % 600)),
                               std::min(h - top, 1 + int(random() % 400))});
        }
        for (const PixelRect& change : changes) {
            SCOPED_TRACE(std::to_string(change.x) + "," + std::to_string(change.y) + " " +
                         std::to_string(change.width) + "x" + std::to_string(change.height));
            paint(from, random, change.x, change.y, change.width, change.height);
            const PixelRect part = scaler->outputRect(change);
            ASSERT_FALSE(part.empty());
            scaler->scale(from, kept, part);

            const PixelBuffer whole = scaledWhole(*scaler, from);
            EXPECT_EQ(largestDifference(kept, whole), 0);
            EXPECT_LE(largestDifference(kept, libraryScale(from, c.toWidth, c.toHeight)), c.fromLibrary);
            // The part follows the change, not its rows: no more than the change's own size scaled,
            // and the taps' reach and a step on either side.
            const auto limit = [&](int size, int from, int to, int step) {
                return size * to / from + 2 * step + 4;
            };
            if (c.toWidth * 3 != c.fromWidth) {
                EXPECT_LE(part.width, limit(change.width, c.fromWidth, c.toWidth, scaler->columnStep()));
            }
            EXPECT_LE(part.height, limit(change.height, c.fromHeight, c.toHeight, scaler->rowStep()));
        }
    }
}

TEST(BandScaler, TakesSmallerSizesOnly) {
    struct Case {
        int fromWidth, fromHeight, toWidth, toHeight;
        bool bands;
    };
    const std::vector<Case> cases{
        {2560, 1440, 1920, 1080, true},  {2560, 1440, 2048, 1152, true},  {1924, 1080, 1443, 810, true},
        {2560, 1440, 1920, 720, true},   {2560, 1440, 2560, 1200, true},  {2560, 1440, 2560, 1440, false},
        {1920, 1080, 2560, 1440, false}, {1920, 1080, 1920, 1200, false}, {0, 0, 0, 0, false},
        {640, 480, 0, 240, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BandScaler::between(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight).has_value(), c.bands)
            << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x" << c.toHeight;
    }
}

}  // namespace
}  // namespace Pravio::X11
