#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <cstring>
#include <random>

#include "host/x11/BandScaler.h"

namespace Pravio::X11 {
namespace {

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
    for (int plane = 0; plane < a.planeCount(); ++plane) {
        const int width = plane ? (a.width() + 1) / 2 : a.width();
        for (int y = 0; y < a.planeHeight(plane); ++y) {
            if (std::memcmp(a.plane(plane) + y * a.stride(plane), b.plane(plane) + y * b.stride(plane),
                            width)) {
                return false;
            }
        }
    }
    return true;
}

TEST(BandScaler, EachBandScalesToWhatTheWholePictureScalesTo) {
    struct Case {
        int fromWidth, fromHeight, toWidth, toHeight;
        std::vector<int> bandTops;  // where each band starts; the last runs to the bottom
    };
    const std::vector<Case> cases{
        {2560, 1440, 1920, 1080, {0, 16, 24, 720, 1432}},
        {3840, 2160, 1920, 1080, {0, 8, 1080, 2152}},
        {240, 160, 180, 120, {0, 8, 16, 32, 40, 48, 56, 64, 72, 80, 96, 152}},
        {1280, 720, 640, 360, {0, 360}},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight));
        PixelBuffer from = PixelBuffer::make(PixelFormat::i420, c.fromWidth, c.fromHeight);
        for (int plane = 0; plane < 3; ++plane) {
            for (int y = 0; y < from.planeHeight(plane); ++y) {
                for (int x = 0; x < from.stride(plane); ++x) {
                    from.plane(plane)[y * from.stride(plane) + x] = std::uint8_t(random());
                }
            }
        }
        PixelBuffer whole = PixelBuffer::make(PixelFormat::i420, c.toWidth, c.toHeight);
        libyuv::I420Scale(from.plane(0), from.stride(0), from.plane(1), from.stride(1), from.plane(2),
                          from.stride(2), from.width(), from.height(), whole.plane(0), whole.stride(0),
                          whole.plane(1), whole.stride(1), whole.plane(2), whole.stride(2), whole.width(),
                          whole.height(), libyuv::kFilterBilinear);
        const auto scaler = BandScaler::between(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight);
        ASSERT_TRUE(scaler);
        PixelBuffer banded = PixelBuffer::make(PixelFormat::i420, c.toWidth, c.toHeight);
        // Out of order, as helper threads may take them.
        for (std::size_t i = c.bandTops.size(); i-- > 0;) {
            const int top = c.bandTops[i];
            const int bottom = i + 1 < c.bandTops.size() ? c.bandTops[i + 1] : c.fromHeight;
            scaler->scale(from, banded, top, bottom - top);
        }
        EXPECT_TRUE(samePixels(banded, whole));
    }
}

TEST(BandScaler, TakesOnlySizesThatSplitIntoWholeGroups) {
    struct Case {
        int fromWidth, fromHeight, toWidth, toHeight;
        bool bands;
    };
    const std::vector<Case> cases{
        {2560, 1440, 1920, 1080, true},
        {3840, 2160, 1920, 1080, true},
        {1920, 1080, 1440, 810, true},
        {2560, 1440, 1280, 720, true},
        {2560, 1440, 1706, 960, false},
        {2560, 1440, 2560, 1440, false},
        {1920, 1080, 2560, 1440, false},
        {1924, 1080, 1443, 810, false},
        {1920, 1084, 1440, 813, false},
        {2560, 1440, 1920, 720, false},
        {0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BandScaler::between(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight).has_value(), c.bands)
            << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x" << c.toHeight;
    }
}

}  // namespace
}  // namespace Pravio::X11
