#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <cstdlib>
#include <cstring>
#include <random>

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
    {2560, 1440, 1920, 1080, 0}, {3840, 2160, 1920, 1080, 0}, {1280, 720, 640, 360, 0},
    {1920, 1080, 1366, 768, 1},  {2560, 1440, 1706, 960, 1},  {1000, 700, 998, 400, 1},
    {240, 160, 180, 120, 0},     {250, 166, 102, 78, 1},
};

TEST(BandScaler, RunsOfRowsInAnyOrderScaleToWhatTheWholePictureScalesTo) {
    std::mt19937 random(7);
    for (const Sizes& c : sizes) {
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " to " +
                     std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight));
        PixelBuffer from = PixelBuffer::make(PixelFormat::i420, c.fromWidth, c.fromHeight);
        paint(from, random, 0, 0, c.fromWidth, c.fromHeight);
        const auto scaler = BandScaler::between(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight);
        ASSERT_TRUE(scaler);
        PixelBuffer whole = PixelBuffer::make(PixelFormat::i420, c.toWidth, c.toHeight);
        scaler->scale(from, whole, 0, c.toHeight);
        EXPECT_LE(largestDifference(whole, libraryScale(from, c.toWidth, c.toHeight)), c.fromLibrary);

        // Runs of steps of random lengths, scaled from the last to the first, as helper threads
        // may take them.
        std::vector<int> tops{0};
        while (tops.back() < c.toHeight) {
            tops.push_back(std::min(c.toHeight, tops.back() + scaler->rowStep() * int(1 + random() % 40)));
        }
        PixelBuffer banded = PixelBuffer::make(PixelFormat::i420, c.toWidth, c.toHeight);
        for (std::size_t i = tops.size() - 1; i-- > 0;) {
            scaler->scale(from, banded, tops[i], tops[i + 1]);
        }
        EXPECT_EQ(largestDifference(banded, whole), 0);
    }
}

// A kept scaled picture brought up to date by scaling again only the rows a change reaches is
// the picture a scale of the whole changed picture gives.
TEST(BandScaler, ScalingTheRowsAChangeReachesMatchesAWholeScaleOfTheChangedPicture) {
    std::mt19937 random(11);
    for (const Sizes& c : sizes) {
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " to " +
                     std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight));
        const auto scaler = BandScaler::between(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight);
        ASSERT_TRUE(scaler);
        PixelBuffer from = PixelBuffer::make(PixelFormat::i420, c.fromWidth, c.fromHeight);
        paint(from, random, 0, 0, c.fromWidth, c.fromHeight);
        PixelBuffer kept = PixelBuffer::make(PixelFormat::i420, c.toWidth, c.toHeight);
        scaler->scale(from, kept, 0, c.toHeight);
        for (int change = 0; change < 8; ++change) {
            // Changes on even edges, as the conversion makes them; the first and last rows too.
            int top = int(random() % unsigned(c.fromHeight)) & ~1;
            int height = std::min(c.fromHeight - top, 2 + int(random() % 200) * 2);
            if (change == 0) {
                top = 0, height = 2;
            } else if (change == 1) {
                top = c.fromHeight - 2, height = 2;
            }
            const int left = int(random() % unsigned(c.fromWidth / 2)) & ~1;
            const int width = std::min(c.fromWidth - left, 2 + int(random() % 300) * 2);
            paint(from, random, left, top, width, height);
            const auto [first, end] = scaler->outputRows(top, top + height);
            ASSERT_LT(first, end) << "change " << change;
            scaler->scale(from, kept, first, end);

            PixelBuffer whole = PixelBuffer::make(PixelFormat::i420, c.toWidth, c.toHeight);
            scaler->scale(from, whole, 0, c.toHeight);
            EXPECT_EQ(largestDifference(kept, whole), 0) << "change " << change;
            EXPECT_LE(largestDifference(kept, libraryScale(from, c.toWidth, c.toHeight)), c.fromLibrary)
                << "change " << change;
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
